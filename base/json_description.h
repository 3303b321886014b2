// How a JSON value is named in error texts.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hub {

// The value's kind and, for scalars, the value itself, so the user can find it
// in what was sent: null, boolean `true`, integer `7`, floating point `1.5`,
// string "text" (as JSON, bytes that are not UTF-8 replaced), list, object.
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <description>, expected <expected>".
std::string json_type_mismatch(const nlohmann::json& found, std::string_view expected);

}  // namespace hub
