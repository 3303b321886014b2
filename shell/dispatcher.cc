#include "shell/dispatcher.h"

#include <exception>
#include <memory>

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
    error = invalid_argument_message(command, key, json_type_mismatch(*value, "a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

Reply reply_for(const std::optional<std::string>& failure) {
  return failure ? Reply::failure(*failure) : Reply::success("null");
}

}  // namespace

Reply Reply::success(std::string json_text) { return Reply{true, std::move(json_text)}; }
Reply Reply::failure(std::string_view message) {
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
    auto read = read_products(*products);
    if (!read) return reply(Reply::failure(invalid_argument_message(command, "products", read.error)));
    return reply(Reply::success(write_installed_products(commands_.scan_installed_products(*read.value))));
  }

  if (command == "launch_installer" || command == "open_external_url") {
    const bool launch = command == "launch_installer";
    std::string error;
    auto text = read_text(command, args, launch ? "path" : "url", error);
    if (!text) return reply(Reply::failure(error));
    return reply(reply_for(launch ? commands_.launch_installer(*text) : commands_.open_external_url(*text)));
  }

  if (command == "download_installer") {
    // The task owns the call: its arguments and its reply. Arguments are read
    // on the worker too, so even a refusal arrives after dispatch returns.
    auto task = [commands = commands_, run_on_main = seams_.run_on_main, args = args,
                 reply = std::move(reply)]() mutable {
      auto answer = [&](Reply r) { run_on_main([reply = std::move(reply), r = std::move(r)] { reply(r); }); };
      const std::string_view name = "download_installer";
      const json* release_value = argument(args, "release");
      if (!release_value)
        return answer(Reply::failure(invalid_argument_message(name, "release", "missing required key `release`")));
      auto release = read_product_release(*release_value);
      if (!release) return answer(Reply::failure(invalid_argument_message(name, "release", release.error)));
      std::optional<std::string> download_url;
      if (const json* url = argument(args, "downloadUrl"); url && !url->is_null()) {
        if (!url->is_string())
          return answer(Reply::failure(invalid_argument_message(
              name, "downloadUrl", json_type_mismatch(*url, "a string"))));
        download_url = url->get<std::string>();
      }
      args = json();  // the arguments are not needed while the body downloads
      // An exception escaping a worker thread would end the whole program and
      // leave the page's promise pending: answer it as the command's failure.
      try {
        auto result = commands.download_installer(*release.value, download_url);
        answer(result ? Reply::success(write_download_result(*result.value)) : Reply::failure(result.error));
      } catch (const std::exception& e) {
        answer(Reply::failure(e.what()));
      }
    };
    return seams_.run_on_worker(std::move(task));
  }

  reply(Reply::failure(unknown_command_message(command)));
}

}  // namespace hub
