// The one entry point for every call the page makes. It knows exactly the six
// own commands, reads their arguments by their camelCase keys, and refuses
// unknown names and unreadable arguments before any command runs. Host facility
// commands ("plugin:...") go to the facility handler once the window's
// permission set allows them. No GUI code here: the host passes seams in.
#pragma once

#include <functional>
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

// The own commands, as plain functions over their typed arguments. A failure
// is the message text the page shows.
struct CommandSet {
  std::function<std::vector<InstalledProduct>(const std::vector<Product>&)> scan_installed_products;
  std::function<Outcome<DownloadResult>(const ProductRelease&, const std::optional<std::string>&)>
      download_installer;
  std::function<std::optional<std::string>(const std::string& path)> launch_installer;
  std::function<std::optional<std::string>(const std::string& url)> open_external_url;
};

struct DispatchSeams {
  // Runs a task on the worker pool.
  std::function<void(Task)> run_on_worker;
  // Runs a task on the thread that owns the window (where replies are sent).
  std::function<void(Task)> run_on_main;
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
  CommandSet commands_;
  DispatchSeams seams_;
  PermissionSet permissions_;
  FacilityHandler facilities_;
};

// The host's refusal texts, shared with tests.
std::string unknown_command_message(std::string_view command);
std::string not_allowed_message(std::string_view command, std::string_view window_label);
std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace hub
