// The Hub's fixed identity and main-window record. Everything here is decided
// when the program is built; the Hub has no configuration file and no options.
#pragma once

#include <string_view>

namespace hub::identity {

inline constexpr std::string_view product_name = "Zelvanor Hub";
inline constexpr std::string_view version = "0.1.9";
inline constexpr std::string_view identifier = "com.zelvanor.softwarecenter";
inline constexpr std::string_view package_name = "zelvanor-software-center";
inline constexpr std::string_view authors = "Zelvanor";
inline constexpr std::string_view description = "Zelvanor Hub";
// The platform this build reports and downloads for.
inline constexpr std::string_view platform = "macos-universal";

// Folder name of the per-user web data store (local storage and caches).
// Changing it, or the scheme and host below, loses every stored value.
inline constexpr std::string_view data_folder = "zelvanor-hub";

// The page's origin is "<scheme>://<host>".
inline constexpr std::string_view url_scheme = "zelvanor";
inline constexpr std::string_view url_host = "localhost";
inline constexpr std::string_view start_url = "zelvanor://localhost/index.html";
inline constexpr std::string_view dev_server_url = "http://127.0.0.1:5173/";

// Name of the page-to-host message channel the injected script posts to, and
// the script world it exists in: page scripts and frames run in other worlds
// and never see it.
inline constexpr std::string_view message_handler = "zelvanorHub";
inline constexpr std::string_view bridge_world = "zelvanor-bridge";

}  // namespace hub::identity

namespace hub {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = identity::product_name;
  int width = 1120;
  int height = 720;
  int min_width = 900;
  int min_height = 640;
  bool resizable = true;
  bool centered = false;
};

inline constexpr WindowConfig main_window{};

}  // namespace hub
