#include "installer/text.h"

#include <cstdint>

#include "base/text.h"

namespace hub {
std::optional<std::string> validated_https_url(std::string_view address) {
  const std::string_view trimmed = trim_white_space(address);
  if (trimmed.size() < 8 || trimmed.substr(0, 8) != "https://") return std::nullopt;
  for (const char c : trimmed) {
    const auto b = static_cast<std::uint8_t>(c);
    // Bytes from 0x80 up pass, so UTF-8 text such as accented names survives.
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace hub
