#include "shell/app_context.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace hub {
namespace {

// The window's default icon: a rounded square in the brand's amber with a
// lighter ring, drawn here so no image file is needed at run time.
IconPixels draw_icon() {
  IconPixels px{};
  const double c = (icon_size - 1) / 2.0;
  for (int y = 0; y < icon_size; ++y)
    for (int x = 0; x < icon_size; ++x) {
      const double dx = std::max(std::abs(x - c) - 9.0, 0.0), dy = std::max(std::abs(y - c) - 9.0, 0.0);
      const double corner = std::sqrt(dx * dx + dy * dy);  // distance outside the inner square
      const double ring = std::abs(std::hypot(x - c, y - c) - 8.0);
      auto* p = &px[(y * icon_size + x) * 4];
      if (corner > 6.5) continue;  // transparent outside the rounded square
      const bool on_ring = ring < 1.6;
      p[0] = on_ring ? 0xf6 : 0xd6;
      p[1] = on_ring ? 0xe3 : 0xa7;
      p[2] = on_ring ? 0xb4 : 0x43;
      p[3] = static_cast<std::uint8_t>(std::clamp((6.5 - corner) * 255.0, 0.0, 255.0));
    }
  return px;
}

}  // namespace

std::unique_ptr<AppContext> build_app_context() {
  auto context = std::make_unique<AppContext>(AppContext{main_window, PackageInfo{}, &embedded_assets(),
                                                         injected_script(), PermissionSet::built_in(), draw_icon()});
  if (!context->assets->find("/index.html")) throw std::runtime_error("the embedded assets have no /index.html");
  if (context->injected_script.empty()) throw std::runtime_error("the bridge script is missing");
  if (context->permissions.allowed_commands(context->window.label).empty())
    throw std::runtime_error("no permissions are granted to the main window");
  return context;
}

}  // namespace hub
