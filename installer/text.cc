#include "installer/text.h"

#include <cstdint>

namespace hub {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when
// the first bytes are ill-formed. `valid_prefix` tells how many leading bytes
// form the longest prefix of a well-formed sequence (at least 1 when ill-formed),
// which is the part that one replacement character stands for.
struct Decoded {
  std::size_t length = 0;
  std::size_t valid_prefix = 1;
  char32_t code_point = 0;
};

Decoded decode_one(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, 1, lead};
  std::size_t needed = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, 0};
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    if (i >= text.size()) return {0, i, 0};
    const std::uint8_t b = byte(i);
    if (b < low || b > high) return {0, i, 0};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  return {needed + 1, needed + 1, value};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode_one(text);
    if (d.length == 0 || !is_unicode_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // Step back over at most three continuation bytes to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decode_one(text.substr(start));
    if (d.length != text.size() - start || !is_unicode_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::optional<std::string> validated_https_url(std::string_view address) {
  const std::string_view trimmed = trim_unicode_space(address);
  if (trimmed.size() < 8 || trimmed.substr(0, 8) != "https://") return std::nullopt;
  for (const char c : trimmed) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  return std::string(trimmed);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.length > 0) {
      out.append(bytes.substr(0, d.length));
      bytes.remove_prefix(d.length);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(d.valid_prefix);
    }
  }
  return out;
}

}  // namespace hub
