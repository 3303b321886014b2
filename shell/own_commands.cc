#include "shell/own_commands.h"

#include "installer/download.h"
#include "installer/launch.h"
#include "scan/scan.h"

namespace hub {
namespace {

std::optional<std::string> failure_of(const Started& started) {
  if (started) return std::nullopt;
  return started.error;
}

}  // namespace

CommandSet own_commands() {
  CommandSet commands;
  commands.scan_installed_products = [](const std::vector<Product>& products) {
    return scan_installed_products(products);
  };
  commands.download_installer = [](const ProductRelease& release, const std::optional<std::string>& url,
                                    const DownloadHooks&) {
    return download_installer(release, url, default_download_options());
  };
  commands.launch_installer = [](const std::string& path) {
    return failure_of(launch_installer(path, system_opener()));
  };
  commands.open_external_url = [](const std::string& url) {
    return failure_of(open_external_url(url, system_opener()));
  };
  return commands;
}

}  // namespace hub
