// The operating system's per-user credential store, behind a small interface so
// that each platform's backend is one more file: the Secret Service here
// (credential_store_secret_service.cc), the login keychain on macOS.
//
// Every operation may block on another process; callers run them off the main
// thread. A backend bounds each operation in time, never prompts the user and
// never writes a secret to any log: its error texts say why, not what.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scan/records.h"

namespace hub {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `entry`; no value (and no error) when there is no
  // such entry. An error text when the store cannot be asked or is locked.
  virtual Outcome<std::optional<std::string>> read(std::string_view entry) = 0;
  // Stores `secret` under `entry`, replacing an earlier one; an error text when
  // the store cannot keep it.
  virtual std::optional<std::string> write(std::string_view entry, std::string_view secret) = 0;
  // Removes `entry`; a missing entry is no error.
  virtual std::optional<std::string> remove(std::string_view entry) = 0;
};

// How long one operation may take before it is given up.
inline constexpr std::chrono::milliseconds credential_store_time_limit{5000};

// This platform's store. Creating it contacts nothing; each operation does.
std::unique_ptr<CredentialStore> make_platform_credential_store(
    std::chrono::milliseconds time_limit = credential_store_time_limit);

}  // namespace hub
