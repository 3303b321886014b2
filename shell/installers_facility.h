// The installer downloads' facility:
// "plugin:installers|cancel" {onEvent: <channel id>} -> true when a running
// download of the calling page with that channel was told to stop, else false;
// "plugin:installers|show_folder" {} -> null once the download folder has been
// handed to the system's opener. Platform-free: the folder and the opener are
// passed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/dispatcher.h"

namespace hub {

// The installer downloads that are running, by the page that started them and
// the channel it passed. Main thread only.
class RunningDownloads {
 public:
  struct Key {
    std::uint64_t page = 0;
    std::uint64_t channel = 0;
    auto operator<=>(const Key&) const = default;
  };

  // Registers a download of the current page under its channel.
  Key add(std::uint64_t channel, std::shared_ptr<StopRequest> stop);
  // Forgets a download that has ended (only the one registered with `stop`).
  void remove(const Key& key, const std::shared_ptr<StopRequest>& stop);
  // Asks the current page's download on `channel` to stop; false when the
  // current page has none running there.
  bool cancel(std::uint64_t channel);
  // A new page has been committed: downloads of earlier pages can no longer be
  // stopped through the facility (they run on to their end).
  void page_changed() { ++page_; }
  std::size_t size() const { return running_.size(); }

 private:
  std::uint64_t page_ = 0;
  std::map<Key, std::shared_ptr<StopRequest>> running_;
};

struct InstallerFolderSeams {
  // The Hub's download folder.
  std::function<std::filesystem::path()> download_dir;
  // Hands a path to the system's opener; the failure text when it could not.
  std::function<std::optional<std::string>(const std::string& path)> open;
};

inline constexpr std::string_view download_folder_missing_message = "The download folder does not exist yet";

FacilityHandler make_installers_facility(std::shared_ptr<RunningDownloads> running, InstallerFolderSeams seams);

}  // namespace hub
