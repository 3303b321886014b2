// A reader for JSON5 text: JSON plus comments, trailing commas, unquoted
// member names, single-quoted strings, hexadecimal and signed numbers,
// Infinity and NaN, and line continuations in strings.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hub {

// Deeper nesting than this is refused rather than read.
inline constexpr unsigned json5_max_depth = 1000;

// The value of a whole JSON5 text, or none when the text is not JSON5 (or
// not UTF-8). Of members named twice the last one counts.
std::optional<nlohmann::json> parse_json5(std::string_view text);

}  // namespace hub
