// UTF-8 decoding, encoding, checking and repair. Paths and file contents are
// byte strings; these rules decide what of them is text.
#pragma once

#include <cstddef>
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

// One step of lossy_utf8, for readers that handle some bytes themselves:
// appends the sequence at `pos` when it is well-formed, else one U+FFFD for its
// maximal ill-formed part, and answers the position after what was read.
std::size_t append_lossy_utf8_at(std::string& out, std::string_view bytes, std::size_t pos);

}  // namespace hub
