/*
 * Builds error texts naming a JSON value's kind and, for scalars, the value itself.
 * json_type_mismatch wraps describe_json_value in a fixed sentence.
 */
#include "base/json_description.h"

#include <nlohmann/json.hpp>

namespace hub {

using nlohmann::json;

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // dump prints the exact stored integer, so unsigned values above the signed range appear in
      // full.
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      // Indent -1 gives compact output; the replace handler puts U+FFFD in place of invalid UTF-8
      // instead of throwing, and dump adds the quotes and escapes.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "list";
    case json::value_t::object:
      return "object";
    // Binary and discarded values leave the switch and are reported as "no value".
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "no value";
}

std::string json_type_mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace hub
