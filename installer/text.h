// Text helpers for addresses and paths that come from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// Trims leading and trailing Unicode white space, then accepts the address only
// when it starts with "https://" (byte for byte) and holds no ASCII control
// character. Answers the trimmed address.
std::optional<std::string> validated_https_url(std::string_view address);

// Removes Unicode white space (line breaks and tabs included) from both ends.
// Bytes that are not valid UTF-8 end the trimming on that side.
std::string_view trim_unicode_space(std::string_view text);

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal ill-formed
// part, so that a path made of arbitrary bytes can travel as JSON text.
std::string utf8_lossy(std::string_view bytes);

}  // namespace hub
