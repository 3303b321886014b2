/*
 * Writes a JSON value as one canonical text. write_value walks the tree recursively and appends to
 * a single output string: strings go through write_string, every number kind goes through
 * ecmascript_number as a double, and object member names are converted by to_utf16 and sorted on
 * that form before being written. canonical_json starts the walk with an empty string. No state
 * survives between calls. Binary and discarded values throw std::invalid_argument.
 */
#include "canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace devservice {
namespace {

// Member names are ordered as a JavaScript runtime orders strings: by UTF-16
// code units. This differs from UTF-8 byte order for characters above U+FFFF
// against U+E000..U+FFFF, so the names are converted before comparing.
std::u16string to_utf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    // When the bytes at i do not decode, that one byte becomes its own code unit and i steps past
    // it, so the loop still moves forward.
    if (!hub::decode_utf8(text, i, cp)) cp = static_cast<unsigned char>(text[i++]);  // not UTF-8: keep the byte
    // A code point above the Basic Multilingual Plane becomes a surrogate pair. For U+1F600, cp
    // becomes 0xF600; 0xF600 >> 10 is 0x3D, giving 0xD83D, and 0xF600 & 0x3FF is 0x200, giving
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Only the quote, the backslash and bytes below 0x20 are escaped. '/', 0x7F and multi-byte UTF-8
// sequences such as U+2028 are copied unchanged, byte for byte.
void write_string(const std::string& text, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void write_value(const nlohmann::json& value, std::string& out) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::null: out += "null"; return;
    case value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Integers are converted to double so that they print the way a JavaScript number would. The
    // unsigned value 18446744073709551615 rounds to 2^64 and is written as 18446744073709552000.
    case value_t::number_integer: out += ecmascript_number(static_cast<double>(value.get<std::int64_t>())); return;
    case value_t::number_unsigned: out += ecmascript_number(static_cast<double>(value.get<std::uint64_t>())); return;
    case value_t::number_float: out += ecmascript_number(value.get<double>()); return;
    case value_t::string: write_string(value.get_ref<const std::string&>(), out); return;
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(element, out);
      }
      out.push_back(']');
      return;
    }
    case value_t::object: {
      // Each entry points at a key owned by `value`, so the pointers stay valid only while `value`
      // is not modified during this write.
      std::vector<std::pair<std::u16string, const std::string*>> names;
      names.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) names.emplace_back(to_utf16(it.key()), &it.key());
      // nlohmann orders keys by UTF-8 bytes, so the members are sorted again here on their UTF-16
      // form. Keys in one object are unique, so there are no ties to break.
      std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [units, name] : names) {
        if (!first) out.push_back(',');
        first = false;
        write_string(*name, out);
        out.push_back(':');
        write_value(value.at(*name), out);
      }
      out.push_back('}');
      return;
    }
    case value_t::binary:
    case value_t::discarded: break;
  }
  // Binary and discarded values fall through the switch to here.
  throw std::invalid_argument("value has no JSON form");
}

}  // namespace

// Takes the shortest round-trip digits from to_chars, then lays them out by JavaScript's rules.
// For 1.5e-7, to_chars gives "1.5e-07", so digits is "15", k is 2 and n is -6. None of the first
// three cases match, so the result is "1.5e-7". For 1234.5678, k is 8 and n is 4, so the second
// case gives "1234.5678".
std::string ecmascript_number(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("JSON numbers must be finite");
  // -0.0 == 0 is true, so both zeros return "0" before a sign is chosen.
  if (value == 0) return "0";  // negative zero included
  std::string sign = value < 0 ? "-" : "";
  // The shortest digits that read back to the same double, as d.ddde±x.
  char buf[64];
  // Without a precision, to_chars picks the fewest digits that read back exactly. The sign is
  // handled separately, so only the magnitude is converted.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc{}) throw std::invalid_argument("number cannot be written");
  std::string text(buf, end);
  auto e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  // atoi accepts the signed exponent text, such as "+21" or "-07".
  int exponent = std::atoi(text.c_str() + e_pos + 1);
  // With the value as 0.d1...dk x 10^n, JavaScript's rules are stated in n and k.
  int n = exponent + 1;
  int k = static_cast<int>(digits.size());
  // An integer value is padded with zeros. For 1e3, digits is "1", k is 1 and n is 4, giving
  // "1000".
  if (k <= n && n <= 21) return sign + digits + std::string(static_cast<size_t>(n - k), '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  // Small fractions are written without an exponent while n is above -6. For 1e-6, n is -5, giving
  // "0." followed by five zeros and "1".
  if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  std::string mantissa = digits.substr(0, 1);
  if (k > 1) mantissa += "." + digits.substr(1);
  // For 1e21, n is 22, which fails the first three cases, so the value is written as "1e+21".
  int shown = n - 1;
  return sign + mantissa + "e" + (shown >= 0 ? "+" : "-") + std::to_string(std::abs(shown));
}

std::string canonical_json(const nlohmann::json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace devservice
