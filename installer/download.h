// Downloading one release's installer: fetch over HTTPS, check its SHA-256
// against the release record, and only then store it in the download folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/identity.h"
#include "installer/cancel_flag.h"
#include "scan/records.h"

namespace hub {

struct DownloadOptions {
  // Where installers are stored; created with its parents when needed.
  std::filesystem::path download_dir;
  // Certificates trusted in addition to the operating system's store (tests,
  // and development builds that talk to the development account service).
  std::optional<std::filesystem::path> extra_ca_file;
  // The platform this machine installs, as `get_platform` answers it.
  std::string platform{identity::platform};
  // A download that receives nothing for this long fails, and the page tries
  // again; one that keeps moving, however slowly, is never cut off.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // Bytes free for the download folder (which may not exist yet); unset asks
  // the file system. None means unknown, and the download goes ahead.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

struct DownloadProgress {
  std::uint64_t received_bytes = 0;          // bytes of the file on disk so far, resumed ones included
  std::optional<std::uint64_t> total_bytes;  // whole file size when the server announced a length
  std::uint64_t resumed_from = 0;            // bytes kept from an earlier attempt (0 = fresh start)
};
enum class DownloadStage { started, progress, verifying, reused };
struct InstallerDownloadEvent {
  DownloadStage stage;
  DownloadProgress progress;
};

struct DownloadControl {
  // Called on the downloading thread: once `started` after the response
  // headers (or `reused` instead of any request), then `progress` at most
  // every `progress_interval` and always once more when the body is complete,
  // then `verifying` before the final digest check. Not called when unset.
  std::function<void(const InstallerDownloadEvent&)> on_event;
  std::chrono::milliseconds progress_interval{250};
  // Raised from any thread: the download stops within one read or idle poll
  // of the client, fails with `download_cancelled_message`, and removes its
  // partial data, leaving the folder as it was.
  std::shared_ptr<CancelFlag> cancel;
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
// taken from the release's `url`. A file already under that name whose digest
// matches is answered without any request. A body larger than the release's
// stated size, or announced larger than the free space, ends the download at
// once. Nothing unchecked ever carries the final name: the bytes arrive under
// a hidden name and are named only once their digest matches. When the
// server names its file (ETag or Last-Modified), an interrupted download
// keeps its bytes under ".<file name>.partial" and the next one asks only
// for the rest; otherwise a failed download leaves nothing behind. Blocks
// until done; meant to run as a task of a worker pool. Fails with the
// message the user sees.
Outcome<DownloadResult> download_installer(const ProductRelease& release,
                                           const std::optional<std::string>& download_url,
                                           const DownloadOptions& options, const DownloadControl& control = {});

}  // namespace hub
