// Everything the program is configured with, built once at start and owned by
// the application for its whole life.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "shell/app_identity.h"
#include "shell/app_version.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace hub {

struct PackageInfo {
  std::string_view name = identity::product_name;
  std::string_view version = app_version();
  std::string_view authors = identity::authors;
  std::string_view description = identity::description;
  std::string_view package_name = identity::package_name;
};

inline constexpr int icon_size = 32;
using IconPixels = std::array<std::uint8_t, icon_size * icon_size * 4>;  // RGBA

struct AppContext {
  WindowConfig window = main_window;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  std::string_view injected_script;
  PermissionSet permissions;
  IconPixels icon{};
};

// Builds the context from what is carried inside the executable. Throws when
// the built-in tables are inconsistent.
std::unique_ptr<AppContext> build_app_context();

}  // namespace hub
