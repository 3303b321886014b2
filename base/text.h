// Text rules shared by every part: ASCII case and Unicode white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// A to Z become a to z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Equal once both are ASCII lower-cased.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes white space (Unicode White_Space) from both ends. A byte that is not
// well-formed UTF-8 is not white space, so it ends the trimming on its side.
std::string_view trim_white_space(std::string_view text);

// The value of a run of ASCII digits, at most 19 of them so that any value
// fits in 64 bits; none for anything else, signs and spaces included.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

}  // namespace hub
