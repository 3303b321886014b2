// The self-update facility's commands as the page calls them
// ("plugin:updater|check", "download", "install", "download_and_install"):
// reads their arguments, runs the network and file work on the worker pool,
// keeps update offers and downloaded archives as page resources, and streams
// download events to the page's channel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/dispatcher.h"
#include "shell/resources.h"
#include "updater/self_update.h"

namespace hub {

// Delivers one raw channel message (JSON text) to the page's callback `id`.
// Main thread only.
using ChannelSend = std::function<void(std::uint64_t id, const std::string& json_text)>;

class UpdaterFacility {
 public:
  UpdaterFacility(UpdaterConfig config, ResourceTable& resources, std::function<void(Task)> run_on_worker,
                  std::function<void(Task)> run_on_main);

  // Called on the main thread for every permitted "plugin:updater|..." command;
  // replies exactly once, on the main thread.
  void call(std::string_view command, const nlohmann::json& args, ReplyFn reply, ChannelSend send);

 private:
  void check(const nlohmann::json& args, ReplyFn reply);
  void download(std::string_view command, const nlohmann::json& args, ReplyFn reply, ChannelSend send, bool install);
  void install(const nlohmann::json& args, ReplyFn reply);

  UpdaterConfig config_;
  ResourceTable& resources_;
  std::function<void(Task)> run_on_worker_;
  std::function<void(Task)> run_on_main_;
};

// The JSON form of a download event on the page's channel.
std::string download_event_json(const DownloadEvent& event);

}  // namespace hub
