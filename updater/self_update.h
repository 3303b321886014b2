// The self-update facility's core, free of any window: check the feed for a
// newer version, download the archive with progress events, verify its
// minisign signature against the key built into the Hub, and install it over
// the installed program.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scan/records.h"
#include "updater/feed.h"
#include "updater/fetch.h"
#include "updater/install.h"

namespace hub {

struct UpdaterConfig {
  std::string endpoint;  // the feed, HTTPS
  std::string pubkey;    // minisign public key, as configured (empty: updates off)
  std::string current_version;
  std::string platform;
  std::optional<std::filesystem::path> extra_ca_file;
  std::filesystem::path program_path;  // the installed program that an update replaces
  std::string program_name;            // its file name inside update archives
};

// Used when the page passes no time-out.
inline constexpr std::chrono::milliseconds default_check_timeout{30000};
inline constexpr std::chrono::milliseconds default_download_timeout{600000};

// None when the feed offers nothing newer (or answers 204).
Outcome<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config,
                                                     std::optional<std::chrono::milliseconds> timeout);

Outcome<std::string> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                     std::optional<std::chrono::milliseconds> timeout,
                                     const std::function<void(const DownloadEvent&)>& on_event);

// Verifies `archive` against the offer's signature and the configured key,
// then installs it. Nothing is installed unless the signature holds.
std::optional<std::string> install_verified_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                   std::string_view archive,
                                                   InstallFiles& files = system_install_files());

}  // namespace hub
