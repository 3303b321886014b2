/*
 * Answers two page commands for installer downloads. A cancel reads the channel from the arguments
 * and asks the shared RunningDownloads registry to stop the calling page's download on that
 * channel. A folder request checks that the download folder is a directory before handing it to
 * the injected opener. Each branch replies once through the reply callback, and any other command
 * gets the unknown-command failure.
 */
#include "shell/installers_facility.h"

#include <system_error>

#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

constexpr std::string_view cancel_command = "plugin:installers|cancel";
constexpr std::string_view show_folder_command = "plugin:installers|show_folder";

// The channel argument of a cancel: the channel's id, or its serialised form.
std::optional<std::uint64_t> read_channel(const json& args, std::string& error) {
  // Arguments that are not an object are treated like a missing key, so an array or null gets the
  // same message.
  auto it = args.is_object() ? args.find("onEvent") : args.end();
  if (!args.is_object() || it == args.end()) {
    error = invalid_argument_message(cancel_command, "onEvent", "missing required key `onEvent`");
    return std::nullopt;
  }
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A signed integer counts only when it is not negative; the test shows that -1 ends in the
  // invalid-value error.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  if (auto id = read_channel_id(*it)) return id;
  error = invalid_argument_message(cancel_command, "onEvent",
                                   "invalid value: " + it->dump(-1, ' ', false, json::error_handler_t::replace) +
                                       ", expected a channel id");
  return std::nullopt;
}

}  // namespace

RunningDownloads::Key RunningDownloads::add(std::uint64_t channel, std::shared_ptr<StopRequest> stop) {
  Key key{page_, channel};
  // A second add for the same page and channel replaces the earlier stop request, which then
  // cannot be reached by cancel.
  running_.insert_or_assign(key, std::move(stop));
  return key;
}

void RunningDownloads::remove(const Key& key, const std::shared_ptr<StopRequest>& stop) {
  // A later download the page started on the same channel keeps its entry.
  if (auto it = running_.find(key); it != running_.end() && it->second == stop) running_.erase(it);
}

bool RunningDownloads::cancel(std::uint64_t channel) {
  // Built with the current page_, so entries added before page_changed are never found here.
  auto it = running_.find(Key{page_, channel});
  if (it == running_.end()) return false;
  it->second->request();
  return true;
}

FacilityHandler make_installers_facility(std::shared_ptr<RunningDownloads> running, InstallerFolderSeams seams) {
  return [running = std::move(running), seams = std::move(seams)](std::string_view command, const json& args,
                                                                  ReplyFn reply) {
    if (command == cancel_command) {
      std::string error;
      auto channel = read_channel(args, error);
      if (!channel) return reply(Reply::failure(error));
      return reply(Reply::success(running->cancel(*channel) ? "true" : "false"));
    }
    if (command == show_folder_command) {
      const std::filesystem::path folder = seams.download_dir();
      std::error_code ec;
      // The error_code overload does not throw; a missing path and a regular file in the folder's
      // place both give the missing-folder failure.
      if (!std::filesystem::is_directory(folder, ec)) return reply(Reply::failure(download_folder_missing_message));
      auto failure = seams.open(folder.string());
      // The opener's own failure text is passed through; success answers JSON null.
      return reply(failure ? Reply::failure(*failure) : Reply::success("null"));
    }
    reply(Reply::failure(unknown_command_message(command)));
  };
}

}  // namespace hub
