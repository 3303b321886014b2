// Text helpers for addresses and paths that come from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hub {

// Trims leading and trailing Unicode white space (trim_white_space), then accepts the address only
// when it starts with "https://" (byte for byte) and holds no ASCII control
// character. Answers the trimmed address.
std::optional<std::string> validated_https_url(std::string_view address);

}  // namespace hub
