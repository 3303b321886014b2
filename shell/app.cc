#include "shell/app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/credential_store.h"
#include "shell/credentials_facility.h"
#include "shell/host.h"
#include "shell/installers_facility.h"
#include "shell/library_cache.h"
#include "shell/own_commands.h"
#include "shell/startup.h"
#include "shell/updater_settings.h"
#include "shell/user_data_dir.h"
#include "installer/download.h"
#include "installer/launch.h"
#include "updater/platform.h"
#include "shell/webview.h"
#include "shell/worker_pool.h"

namespace hub {
namespace {

constexpr int startup_failure = startup_failure_exit_code;
constexpr std::size_t worker_threads = 4;

bool automation_requested() {
#ifdef HUB_AUTOMATION
  // Test builds only: the WebDriver service starts the program with this set.
  return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  return false;
#endif
}

constexpr bool use_dev_server =
#ifdef HUB_UI_FROM_DEV_SERVER
    true;
#else
    false;
#endif

// The stored session, in the system's credential store. Its calls may wait on
// another process, so they run on the pool and reply on the main loop.
FacilityHandler credentials_facility(WorkerPool& pool, WebviewWindow& window) {
  DispatchSeams seams{[&pool](Task task) { pool.post(std::move(task)); },
                      [&window](Task task) { window.post(std::move(task)); }};
  return make_credentials_facility(make_platform_credential_store(), std::move(seams), [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
}

// Stopping the page's downloads and showing their folder in the file manager.
FacilityHandler installers_facility(const Host& host) {
  InstallerFolderSeams seams;
  seams.download_dir = [] { return installer_download_dir(); };
  seams.open = [opener = system_opener()](const std::string& path) -> std::optional<std::string> {
    auto started = opener(path);
    if (started) return std::nullopt;
    return started.error;
  };
  return make_installers_facility(host.running_downloads(), std::move(seams));
}

// The library kept for offline use, in the Hub's data folder. Its file work
// runs on the pool and replies on the main loop.
FacilityHandler library_cache_facility(WorkerPool& pool, WebviewWindow& window) {
  DispatchSeams seams{[&pool](Task task) { pool.post(std::move(task)); },
                      [&window](Task task) { window.post(std::move(task)); }};
  return make_library_cache_facility(hub_user_data_dir() / std::string(library_cache_file_name), std::move(seams),
                                     [](std::string_view line) {
                                       std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                                     });
}

}  // namespace

int run_hub(char** argv) {
  // Taken now: an installed update replaces this file, and a restart must run
  // the new one from its path, not the running (replaced) image.
  const auto program = platform::running_program_path();
  std::unique_ptr<AppContext> context = build_context_or_exit(build_app_context);

  WorkerPool pool(worker_threads);
  Host host(*context, own_commands(), pool, platform_debug_log, use_dev_server);
  std::unique_ptr<WebviewWindow> window = make_webview_window(host);
  host.attach(*window);
  host.add_facility("credentials", credentials_facility(pool, *window));
  host.add_facility("installers", installers_facility(host));
  host.add_facility("library_cache", library_cache_facility(pool, *window));
  if (program) host.enable_updater(updater_settings(*program.value));

  WebviewOptions options;
  options.window = context->window;
  options.start_url = use_dev_server ? identity::dev_server_url : identity::start_url;
  options.injected_script = context->injected_script;
  options.bridge_origins = {std::string(identity::url_scheme) + "://" + std::string(identity::url_host) + "/*"};
  if (use_dev_server) options.bridge_origins.push_back(std::string(identity::dev_server_url) + "*");
  options.allow_automation = automation_requested();
  options.icon_rgba = context->icon.data();
  options.icon_size = icon_size;
  if (auto error = window->open(options)) {
    std::fprintf(stderr, "error while running Zelvanor Hub: %s\n", error->c_str());
    return startup_failure;
  }
  window->run();

  if (host.restart_requested()) {
    window.reset();
    std::fflush(nullptr);
    const std::string error = program ? platform::exec_program(*program.value, argv) : program.error;
    std::fprintf(stderr, "error while running Zelvanor Hub: restart failed: %s\n", error.c_str());
    return startup_failure;
  }
  if (pool.busy()) {
    // A download may run on for up to its stall limit; closing the window must not wait for it.
    window.reset();
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}

}  // namespace hub
