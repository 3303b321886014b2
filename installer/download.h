// Downloading one release's installer: fetch over HTTPS, check its SHA-256
// against the release record, and only then store it in the download folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scan/records.h"

namespace hub {

struct DownloadOptions {
  // Where installers are stored; created with its parents when needed.
  std::filesystem::path download_dir;
  // Certificates trusted in addition to the operating system's store (tests,
  // and development builds that talk to the development account service).
  std::optional<std::filesystem::path> extra_ca_file;
  // The platform this machine installs, as `get_platform` answers it.
  std::string platform = "macos-universal";
  // A download that receives nothing for this long fails, and the page tries
  // again; one that keeps moving, however slowly, is never cut off.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // Bytes free for the download folder (which may not exist yet); unset asks
  // the file system. None means unknown, and the download goes ahead.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// The options the Hub itself uses: `installer_download_dir()`, the system's
// trust store only (development builds also trust the CA file named by the
// environment variable HUB_DEV_CA_FILE), this machine's platform.
DownloadOptions default_download_options();

// The folder "Hub" inside "Zelvanor" inside the user's Downloads folder, or
// inside the temporary folder when the home folder is unknown. Only computes
// the path.
std::filesystem::path installer_download_dir();

// The same rule with the home folder and temporary folder given.
std::filesystem::path installer_download_dir_for(const std::optional<std::filesystem::path>& home,
                                                 const std::filesystem::path& temp_dir);

// Fetches the installer of `release` from `download_url` when given (an empty
// text included), else from the release's `url`, and stores it under the name
// taken from the release's `url`. A body larger than the release's stated
// size, or announced larger than the free space, ends the download at once;
// nothing is left behind by a failed one. Blocks until done; meant to run as a task of
// a worker pool. Fails with the message the user sees.
Outcome<DownloadResult> download_installer(const ProductRelease& release,
                                           const std::optional<std::string>& download_url,
                                           const DownloadOptions& options);

}  // namespace hub
