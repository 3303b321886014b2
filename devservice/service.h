// The development account service: the account API on one loopback port and
// the installer files over HTTPS on another, with sign-in, sessions, the
// signed release manifest, download links and failure drills. Started by the
// zelvanor-dev-service command and, in process, by tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub_updates.h"

namespace devservice {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct ServiceOptions {
  std::filesystem::path state_dir;  // keys, CA, passwords, installers; created as needed
  std::filesystem::path data_dir;   // catalogue.json and accounts.json
  int api_port = 8787;              // 0: any free port
  int files_port = 0;               // 0: any free port
  // One password for every development account; when absent each account's
  // password comes from passwords.json in the state folder.
  std::optional<std::string> dev_password;
  std::chrono::seconds session_lifetime = std::chrono::hours(12);
  std::chrono::seconds sign_in_lifetime = std::chrono::minutes(10);
  std::chrono::seconds download_link_lifetime = std::chrono::minutes(5);
  int download_limit = 30;  // download links per account within download_window
  std::chrono::seconds download_window = std::chrono::hours(1);
  std::vector<std::string> extra_origins;  // allowed for CORS besides the Hub's and the dev server's
  Clock clock;                              // the system clock when empty
  std::function<void(const std::string&)> log;  // one line per request; never carries a secret
  HubUpdateOptions hub_updates;                  // the Hub's own update feed and archives
};

// The origins always allowed for CORS: the Hub's own page and the development web server.
const std::vector<std::string>& default_allowed_origins();

class DevService {
 public:
  // Prepares the state folder, binds both ports and starts serving. Throws
  // std::runtime_error with a readable reason when anything fails.
  static std::unique_ptr<DevService> start(ServiceOptions options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Stops both servers and waits for requests in flight. Idempotent.
  void stop();

  int api_port() const;
  int files_port() const;
  std::string api_url() const;    // http://127.0.0.1:N
  std::string files_url() const;  // https://127.0.0.1:M

  struct Impl;

 private:
  explicit DevService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace devservice
