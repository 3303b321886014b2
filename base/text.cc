/*
 * Provides ASCII-only case folding, a test for the Unicode White_Space property, trimming that
 * decodes UTF-8 so multi-byte spaces count, and a strict decimal parser.
 */
#include "base/text.h"

#include "base/utf8.h"

namespace hub {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// begin marks the first non-white character and end the byte after the last one. Example " \xff
// 1.0 ": begin is 1 and end is 6, which gives "\xff 1.0".
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    char32_t cp;
    if (!decode_utf8(text, pos, cp)) {
      // Skips just the one bad byte, so a later well-formed sequence is still decoded.
      pos = start + 1;
      cp = 0xFFFD;  // an ill-formed byte is not white space
    }
    if (!is_unicode_white_space(cp)) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  // When the text is empty or all white space, begin stays at size and end at 0.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // Nineteen nines is about 1e19, below 2^64 (about 1.8e19), so the loop cannot overflow. Leading
  // zeros are accepted, so "007" gives 7.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace hub
