// zelvanor-dev-installer: the development stand-in for the maker's installer.
// Unpacks an installer archive of the development service into the plug-in
// folders of the user's home, so that the Hub's next scan finds what was
// installed. See README.md in this folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

#include "installer_archive.h"
#include "state_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage =
    "usage: zelvanor-dev-installer [--plugin-root DIR] INSTALLER\n"
    "       zelvanor-dev-installer [--plugin-root DIR] --seed NAME VERSION\n"
    "Installs the VST3 and AU bundles of a development installer (or, with --seed, of the\n"
    "product NAME at VERSION) into DIR, by default $HOME/Library/Audio/Plug-Ins.\n";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "zelvanor-dev-installer: " << message << "\n" << usage;
  std::exit(2);
}

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return fs::path(entry->pw_dir);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> plugin_root;
  std::optional<std::string> installer;
  std::optional<std::pair<std::string, std::string>> seed;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--plugin-root") {
      if (i + 1 >= argc) usage_error("--plugin-root needs a folder");
      plugin_root = argv[++i];
    } else if (arg == "--seed") {
      if (i + 2 >= argc) usage_error("--seed needs a product name and a version");
      seed = {argv[i + 1], argv[i + 2]};
      i += 2;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      usage_error("unknown argument '" + std::string(arg) + "'");
    } else if (installer) {
      usage_error("one installer at a time");
    } else {
      installer = std::string(arg);
    }
  }
  if (installer.has_value() == seed.has_value()) usage_error("name an installer, or --seed NAME VERSION");
  if (!plugin_root) {
    auto home = home_folder();
    if (!home) {
      std::cerr << "zelvanor-dev-installer: cannot tell the home folder; use --plugin-root\n";
      return 1;
    }
    plugin_root = *home / "Library" / "Audio" / "Plug-Ins";
  }

  std::string bytes;
  try {
    if (seed) {
      devservice::BundleSet bundles =
          devservice::bundle_set_for_target(seed->first, seed->first + ".vst3", {"VST3", "AU"}, seed->second);
      bundles.binary_seed = seed->first + "\n" + seed->second;
      bytes = devservice::build_installer_archive(bundles);
    } else {
      auto data = devservice::read_file(*installer);
      if (!data) {
        std::cerr << "zelvanor-dev-installer: " << *installer << " does not exist\n";
        return 1;
      }
      bytes = std::move(*data);
    }
  } catch (const std::exception& e) {
    std::cerr << "zelvanor-dev-installer: " << e.what() << "\n";
    return 1;
  }

  devservice::UnpackResult result = devservice::install_archive(bytes, *plugin_root);
  if (!result.error.empty()) {
    std::cerr << "zelvanor-dev-installer: " << (installer ? *installer + ": " : std::string()) << result.error
              << "; nothing was installed\n";
    return 1;
  }
  for (const auto& bundle : result.installed) std::printf("installed %s\n", (*plugin_root / bundle).c_str());
  return 0;
}
