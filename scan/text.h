// Text rules of the scan: UTF-8 checks and repair, ASCII lower-casing and
// trimming of Unicode white space.
#pragma once

#include <string>
#include <string_view>

namespace hub {

// Decodes one well-formed UTF-8 sequence at `pos`. On success stores the code
// point, advances `pos` and returns true; otherwise leaves both unchanged.
bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& code_point);

void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// Replaces every maximal ill-formed subsequence with U+FFFD, as file names
// are turned into text.
std::string lossy_utf8(std::string_view bytes);

// A to Z become a to z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes white space (Unicode White_Space) from both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace hub
