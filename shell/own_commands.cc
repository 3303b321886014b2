/*
 * Builds the CommandSet for the program's own commands by wrapping the scan, installer download,
 * installer launch and link-opening functions with this machine's defaults. Download hooks pass
 * through control_for, which forwards installer events with their stage named for the page and
 * turns a stop request into a shared cancel flag.
 */
#include "shell/own_commands.h"

#include "installer/cancel_flag.h"
#include "installer/download.h"
#include "installer/launch.h"
#include "scan/scan.h"

namespace hub {
namespace {

std::optional<std::string> failure_of(const Started& started) {
  if (started) return std::nullopt;
  return started.error;
}

std::string_view stage_name(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::started:
      return "started";
    case DownloadStage::progress:
      return "progress";
    case DownloadStage::verifying:
      return "verifying";
    case DownloadStage::reused:
      return "reused";
  }
  // Reached only for a value outside the four enumerators; such a stage is reported as progress.
  return "progress";
}

// The page's events and its stop request, in the installer's own terms.
DownloadControl control_for(const DownloadHooks& hooks) {
  DownloadControl control;
  if (hooks.on_event)
    control.on_event = [on_event = hooks.on_event](const InstallerDownloadEvent& event) {
      on_event(InstallerEvent{stage_name(event.stage), event.progress.received_bytes, event.progress.total_bytes,
                              event.progress.resumed_from});
    };
  // Made even without a stop hook, so every download gets a flag; the stop callback shares
  // ownership, keeping the flag alive after this function returns.
  auto cancel = std::make_shared<CancelFlag>();
  if (hooks.stop) hooks.stop->on_request([cancel] { cancel->cancel(); });
  control.cancel = std::move(cancel);
  return control;
}

}  // namespace

CommandSet own_commands() {
  CommandSet commands;
  commands.scan_installed_products = [](const std::vector<Product>& products) {
    return scan_installed_products(products);
  };
  commands.download_installer = [](const ProductRelease& release, const std::optional<std::string>& url,
                                    const DownloadHooks& hooks) {
    return download_installer(release, url, default_download_options(), control_for(hooks));
  };
  commands.launch_installer = [](const std::string& path) {
    // Only whether the launch started matters here: empty on success, otherwise its error text.
    return failure_of(launch_installer(path, system_opener()));
  };
  commands.open_external_url = [](const std::string& url) {
    return failure_of(open_external_url(url, system_opener()));
  };
  return commands;
}

}  // namespace hub
