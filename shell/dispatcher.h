// The one entry point for every call the page makes. It knows exactly the six
// own commands, reads their arguments by their camelCase keys, and refuses
// unknown names and unreadable arguments before any command runs. Host facility
// commands ("plugin:...") go to the facility handler once the window's
// permission set allows them. No GUI code here: the host passes seams in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "scan/records.h"
#include "shell/permissions.h"

namespace hub {

// A reply, sent exactly once per call: on success `json` holds the result as
// JSON text; on failure it holds the message as a JSON string.
struct Reply {
  bool ok = false;
  std::string json;

  static Reply success(std::string json_text);
  static Reply failure(std::string_view message);
};

using ReplyFn = std::function<void(Reply)>;
using Task = std::function<void()>;

// One event of a running installer download, as the page receives it on its
// channel: {"event":<event>,"data":{"receivedBytes","totalBytes","resumedFrom"}}.
struct InstallerEvent {
  std::string_view event;  // "started", "progress", "verifying" or "reused"
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t resumed_from = 0;
};
std::string installer_event_json(const InstallerEvent& event);

// A request to stop a running command, asked for on the main thread and acted
// on by the stop action the command registered (from any thread).
class StopRequest {
 public:
  // Runs the registered stop action, once; an action registered later runs as
  // soon as it is registered.
  void request();
  bool requested() const;
  void on_request(std::function<void()> stop);

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::function<void()> stop_;
};

// What a download call hands its command besides the arguments.
struct DownloadHooks {
  // Receives each event in order; unset when the page passed no channel. Called
  // on the downloading thread.
  std::function<void(const InstallerEvent&)> on_event;
  // Never null. The page asks through it for the download to stop.
  std::shared_ptr<StopRequest> stop;
};

// The own commands, as plain functions over their typed arguments. A failure
// is the message text the page shows.
struct CommandSet {
  std::function<std::vector<InstalledProduct>(const std::vector<Product>&)> scan_installed_products;
  std::function<Outcome<DownloadResult>(const ProductRelease&, const std::optional<std::string>&,
                                        const DownloadHooks&)>
      download_installer;
  std::function<std::optional<std::string>(const std::string& path)> launch_installer;
  std::function<std::optional<std::string>(const std::string& url)> open_external_url;
};

// The calling page's channel, opened for one running command.
struct OpenedChannel {
  // Delivers one raw channel message (JSON text) to the page. Main thread.
  std::function<void(const std::string& raw_message)> send;
  // How the page stops the command; registered while the channel is open.
  std::shared_ptr<StopRequest> stop;
  // Forgets the command once it has ended. Main thread.
  std::function<void()> close;
};

struct DispatchSeams {
  // Runs a task on the worker pool.
  std::function<void(Task)> run_on_worker;
  // Runs a task on the thread that owns the window (where replies are sent).
  std::function<void(Task)> run_on_main;
  // Opens the calling page's channel `id` for a command that streams to it.
  // Called on the main thread while the call is being dispatched. Unset: the
  // messages go nowhere.
  std::function<OpenedChannel(std::uint64_t id)> open_channel = nullptr;
};

// Handles a permitted host facility command; must reply exactly once.
using FacilityHandler = std::function<void(std::string_view command, const nlohmann::json& args, ReplyFn reply)>;

class Dispatcher {
 public:
  Dispatcher(CommandSet commands, DispatchSeams seams, PermissionSet permissions, FacilityHandler facilities);

  // Called on the main thread. Inline commands reply before this returns;
  // `download_installer` replies later, through `run_on_main`.
  void dispatch(std::string_view window_label, std::string_view command, const nlohmann::json& args,
                ReplyFn reply) const;

 private:
  void download_installer(const nlohmann::json& args, ReplyFn reply) const;

  CommandSet commands_;
  DispatchSeams seams_;
  PermissionSet permissions_;
  FacilityHandler facilities_;
};

// The id of a page channel given as an argument: its serialised form
// "__CHANNEL__:<id>". Nothing when `value` is not one.
std::optional<std::uint64_t> read_channel_id(const nlohmann::json& value);

// The raw channel messages: message number `index`, and the end marker after
// `count` messages.
std::string channel_message(std::uint64_t index, std::string_view message_json);
std::string channel_end(std::uint64_t count);

// The host's refusal texts, shared with tests.
std::string unknown_command_message(std::string_view command);
std::string not_allowed_message(std::string_view command, std::string_view window_label);
std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace hub
