// The host side of the window: serves the embedded assets to the web view,
// turns page messages into dispatcher calls and their replies into scripts,
// and provides the host's own facilities (restart, closing resources).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/dispatcher.h"
#include "shell/installers_facility.h"
#include "shell/resources.h"
#include "shell/updater_facility.h"
#include "shell/webview.h"
#include "shell/worker_pool.h"

namespace hub {

class Host final : public WebviewWindow::Delegate {
 public:
  Host(const AppContext& context, CommandSet commands, WorkerPool& pool, DebugLog debug_log, bool dev_server);
  // Connects the host to its window; must happen before the window opens.
  void attach(WebviewWindow& window);
  // Turns the self-update facility on; must happen before the window opens.
  // Without it the facility's commands answer that this build has none.
  void enable_updater(UpdaterConfig config);
  bool restart_requested() const { return restart_requested_; }
  // Adds a facility: its permitted commands "plugin:<name>|..." go to `handler`.
  void add_facility(std::string name, FacilityHandler handler);
  // The installer downloads running for the page, for the "installers" facility.
  std::shared_ptr<RunningDownloads> running_downloads() const { return running_downloads_; }

  void page_message(std::string_view text, std::string_view page_url) override;
  SchemeResponse scheme_request(std::string_view uri) override;
  void page_changed() override {
    ++generation_;
    running_downloads_->page_changed();
  }
  bool accepts_download(std::string_view source_uri, std::string_view page_uri) override;

 private:
  void facility(std::string_view command, const nlohmann::json& args, ReplyFn reply);
  OpenedChannel open_channel(std::uint64_t id);

  const AppContext& context_;
  CommandSet commands_;
  WorkerPool& pool_;
  DebugLog debug_log_;
  bool dev_server_;
  WebviewWindow* window_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::uint64_t generation_ = 0;  // counts committed pages
  bool restart_requested_ = false;
  bool answered_ = false;  // whether any call has been answered yet
  std::map<std::string, FacilityHandler, std::less<>> facilities_;  // by facility name
  // Objects held natively for the page, by resource id.
  ResourceTable resources_;
  std::unique_ptr<UpdaterFacility> updater_;
  std::shared_ptr<RunningDownloads> running_downloads_ = std::make_shared<RunningDownloads>();
  // The page whose call is being dispatched, for facilities that stream to it.
  std::string calling_token_;
  std::uint64_t calling_generation_ = 0;
};

}  // namespace hub
