/*
 * Routes each page call to its command. Names starting with "plugin:" go to the facility handler
 * once the window's permissions allow them. The quick own commands read their arguments and reply
 * before `dispatch` returns. `download_installer` opens the page's channel on the main thread,
 * runs the download on the worker, and streams numbered events back through `run_on_main`. It then
 * sends the reply, the channel's end marker and the close in that order. `StopRequest` joins a
 * stop from the page to the action the running command registers, whichever of the two comes
 * first.
 */
#include "shell/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/json_description.h"
#include "shell/app_identity.h"
#include "shell/app_version.h"

namespace hub {
namespace {

using nlohmann::json;

std::string to_json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The member of the argument object under `key`, or null when there is none
// (arguments that are not an object carry no members).
const json* argument(const json& args, std::string_view key) {
  // A non-object argument has no members, so every key reads as missing and gets the "missing
  // required key" refusal.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Reads a required text argument; on failure answers the refusal.
std::optional<std::string> read_text(std::string_view command, const json& args, std::string_view key,
                                     std::string& error) {
  const json* value = argument(args, key);
  if (!value) {
    error = invalid_argument_message(command, key, "missing required key `" + std::string(key) + "`");
    return std::nullopt;
  }
  if (!value->is_string()) {
    // The type refusal comes from `json_type_mismatch`, so its text can differ from the credential
    // facility's fixed "invalid type, expected a string".
    error = invalid_argument_message(command, key, json_type_mismatch(*value, "a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

Reply reply_for(const std::optional<std::string>& failure) {
  // Commands that return nothing answer JSON null on success; a present optional is the failure
  // text.
  return failure ? Reply::failure(*failure) : Reply::success("null");
}

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// A download's stream to the page's channel: its messages are numbered in the
// order the command reports them.
struct DownloadStream {
  // `sent` counts the messages posted so far and is both the next message's index and the end
  // marker's index; `mutex` guards it across the downloading thread and the worker task.
  OpenedChannel channel;
  std::mutex mutex;
  std::uint64_t sent = 0;
};

}  // namespace

std::string installer_event_json(const InstallerEvent& event) {
  // `ordered_json` keeps the keys in this order in the text; an unknown total is sent as null.
  nlohmann::ordered_json message = {
      {"event", std::string(event.event)},
      {"data",
       {{"receivedBytes", event.received_bytes},
        {"totalBytes", event.total_bytes ? nlohmann::ordered_json(*event.total_bytes) : nlohmann::ordered_json()},
        {"resumedFrom", event.resumed_from}}}};
  return message.dump();
}

void StopRequest::request() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    if (requested_) return;
    requested_ = true;
    // The action is moved out under the lock and run after it is released, so a stop action may
    // call `requested()` without deadlock. The early return makes it run at most once however
    // often stop is asked for.
    stop = std::move(stop_);
  }
  if (stop) stop();
}

bool StopRequest::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void StopRequest::on_request(std::function<void()> stop) {
  {
    std::lock_guard lock(mutex_);
    // Before a request, the action is only stored, and a later registration replaces it; after a
    // request, it runs immediately on the registering thread.
    if (!requested_) {
      stop_ = std::move(stop);
      return;
    }
  }
  if (stop) stop();
}

std::optional<std::uint64_t> read_channel_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // The digit count is taken after clamping, so text shorter than the prefix gives 0 instead of
  // wrapping. At most 15 digits keeps `stoull` below 2^64, so it cannot overflow. "__CHANNEL__:42"
  // gives 42; "__CHANNEL__:" and "__CHANNEL__:-1" give nothing.
  const std::size_t digits = text.size() - std::min(text.size(), channel_prefix.size());
  if (!text.starts_with(channel_prefix) || digits == 0 || digits > 15 ||
      text.find_first_not_of("0123456789", channel_prefix.size()) != std::string::npos)
    return std::nullopt;
  return std::stoull(text.substr(channel_prefix.size()));
}

std::string channel_message(std::uint64_t index, std::string_view message_json) {
  // `message_json` is inserted as raw JSON, so it must already be valid; index 3 with {"a":1}
  // gives {"index":3,"message":{"a":1}}.
  return "{\"index\":" + std::to_string(index) + ",\"message\":" + std::string(message_json) + "}";
}

// After three messages numbered 0 to 2, the end marker is {"index":3,"end":true}.
std::string channel_end(std::uint64_t count) { return "{\"index\":" + std::to_string(count) + ",\"end\":true}"; }

Reply Reply::success(std::string json_text) { return Reply{true, std::move(json_text)}; }
Reply Reply::failure(std::string_view message) {
  // The message is stored as a JSON string literal, so quotes and backslashes in it are escaped.
  return Reply{false, to_json_text(nlohmann::json(std::string(message)))};
}

std::string unknown_command_message(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string not_allowed_message(std::string_view command, std::string_view window_label) {
  return std::string(command) + " not allowed on window \"" + std::string(window_label) + "\"";
}

std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Dispatcher::Dispatcher(CommandSet commands, DispatchSeams seams, PermissionSet permissions, FacilityHandler facilities)
    : commands_(std::move(commands)),
      seams_(std::move(seams)),
      permissions_(std::move(permissions)),
      facilities_(std::move(facilities)) {}

void Dispatcher::dispatch(std::string_view window_label, std::string_view command, const json& args,
                          ReplyFn reply) const {
  // The prefix is checked before the own command names, so any "plugin:" name, known or not, goes
  // to the permission check and then to the facility handler, which judges the name itself.
  if (command.starts_with("plugin:")) {
    if (!permissions_.allows(window_label, command)) return reply(Reply::failure(not_allowed_message(command, window_label)));
    return facilities_(command, args, std::move(reply));
  }

  if (command == "get_platform") return reply(Reply::success(to_json_text(json(identity::platform))));
  if (command == "get_app_version") return reply(Reply::success(to_json_text(json(app_version()))));

  if (command == "scan_installed_products") {
    const json* products = argument(args, "products");
    if (!products)
      return reply(Reply::failure(invalid_argument_message(command, "products", "missing required key `products`")));
    // `read_products` reports its own reason, which is wrapped with the command and key like any
    // other argument refusal.
    auto read = read_products(*products);
    if (!read) return reply(Reply::failure(invalid_argument_message(command, "products", read.error)));
    return reply(Reply::success(write_installed_products(commands_.scan_installed_products(*read.value))));
  }

  if (command == "launch_installer" || command == "open_external_url") {
    const bool launch = command == "launch_installer";
    std::string error;
    auto text = read_text(command, args, launch ? "path" : "url", error);
    if (!text) return reply(Reply::failure(error));
    // `read_text` already chose the key, "path" or "url"; the same flag picks which command runs.
    return reply(reply_for(launch ? commands_.launch_installer(*text) : commands_.open_external_url(*text)));
  }

  if (command == "download_installer") return download_installer(args, std::move(reply));

  reply(Reply::failure(unknown_command_message(command)));
}

void Dispatcher::download_installer(const json& args, ReplyFn reply) const {
  constexpr std::string_view name = "download_installer";
  // The channel is opened here, on the main thread, so that the page's next
  // call can already stop the download. Its argument is judged with the others
  // on the worker, after `release` and `downloadUrl`.
  std::optional<std::string> channel_error;
  std::shared_ptr<DownloadStream> stream;
  // An absent or null `onEvent` means no channel: `stream` stays null and events are dropped. A
  // malformed value opens nothing; its refusal waits in `channel_error`.
  if (const json* on_event = argument(args, "onEvent"); on_event && !on_event->is_null()) {
    if (auto id = read_channel_id(*on_event)) {
      stream = std::make_shared<DownloadStream>();
      if (seams_.open_channel) stream->channel = seams_.open_channel(*id);
      // When `open_channel` is unset or gives no stop request, one is made here, so `hooks.stop`
      // is never null.
      if (!stream->channel.stop) stream->channel.stop = std::make_shared<StopRequest>();
    } else {
      channel_error =
          invalid_argument_message(name, "onEvent", "invalid value: " + to_json_text(*on_event) + ", expected a channel");
    }
  }

  // The task owns the call: its arguments and its reply. Arguments are read
  // on the worker too, so even a refusal arrives after dispatch returns.
  auto task = [commands = commands_, run_on_main = seams_.run_on_main, args = args, reply = std::move(reply),
               channel_error = std::move(channel_error), stream]() mutable {
    // The reply first, then the channel's end marker, then the channel is
    // forgotten: a stop asked for after the reply answers false.
    auto answer = [&](Reply r) {
      // `sent` is read under the lock, so the end marker's index equals the number of messages
      // posted before it.
      std::string end;
      if (stream) {
        std::lock_guard lock(stream->mutex);
        end = channel_end(stream->sent);
      }
      // The reply goes first, then the end marker, then the close, so the page has its answer
      // before the channel is forgotten.
      run_on_main([reply = std::move(reply), r = std::move(r), stream, end = std::move(end)] {
        reply(r);
        if (!stream) return;
        if (stream->channel.send) stream->channel.send(end);
        if (stream->channel.close) stream->channel.close();
      });
    };
    const json* release_value = argument(args, "release");
    if (!release_value)
      return answer(Reply::failure(invalid_argument_message(name, "release", "missing required key `release`")));
    auto release = read_product_release(*release_value);
    if (!release) return answer(Reply::failure(invalid_argument_message(name, "release", release.error)));
    std::optional<std::string> download_url;
    if (const json* url = argument(args, "downloadUrl"); url && !url->is_null()) {
      if (!url->is_string())
        return answer(
            Reply::failure(invalid_argument_message(name, "downloadUrl", json_type_mismatch(*url, "a string"))));
      download_url = url->get<std::string>();
    }
    // Release and URL errors are reported before a bad channel, matching the header's order.
    if (channel_error) return answer(Reply::failure(*channel_error));
    // Clearing `args` frees the argument copy during a long download; nothing below reads it.
    args = json();  // the arguments are not needed while the body downloads

    DownloadHooks hooks;
    // Without a channel, a private stop request keeps the hooks' promise that `stop` is never
    // null, though no one can trigger it.
    hooks.stop = stream ? stream->channel.stop : std::make_shared<StopRequest>();
    if (stream)
      hooks.on_event = [stream, run_on_main](const InstallerEvent& event) {
        std::lock_guard lock(stream->mutex);
        // The index is taken and the message posted while the lock is held, so messages reach the
        // main thread in index order.
        run_on_main([stream, message = channel_message(stream->sent++, installer_event_json(event))] {
          if (stream->channel.send) stream->channel.send(message);
        });
      };
    // An exception escaping a worker thread would end the whole program and
    // leave the page's promise pending: answer it as the command's failure.
    try {
      auto result = commands.download_installer(*release.value, download_url, hooks);
      // A success is written with `write_download_result`; a failure's text is sent as a JSON
      // string.
      answer(result ? Reply::success(write_download_result(*result.value)) : Reply::failure(result.error));
    } catch (const std::exception& e) {
      answer(Reply::failure(e.what()));
    }
  };
  seams_.run_on_worker(std::move(task));
}

}  // namespace hub
