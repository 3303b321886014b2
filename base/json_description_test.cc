/*
 * Checks each JSON kind's description against a table, including edge values and a string that is
 * not UTF-8, plus the wording of the type-mismatch message.
 */
#include "base/json_description.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

TEST(DescribeJsonValue, NamesKindAndScalarValue) {
  struct Case {
    json value;
    std::string description;
  };
  // The largest unsigned 64-bit value checks that number_unsigned prints without wrapping to a
  // negative number. The quoted string checks that dump escapes the inner quote.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-3, "integer `-3`"},
      {18446744073709551615ull, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {"a\"b", "string \"a\\\"b\""},
      {json::array({1}), "list"},
      {json::object(), "object"},
      {json(json::value_t::discarded), "no value"},
  };
  // The value's dump is attached so a failing case shows which input it was.
  for (const Case& c : cases) EXPECT_EQ(describe_json_value(c.value), c.description) << c.value.dump();
}

// The 0xFF byte is invalid UTF-8 and must become the three-byte U+FFFD sequence.
TEST(DescribeJsonValue, StringsThatAreNotUtf8AreRepaired) {
  // A JSON value built in code may hold any bytes; the description must still
  // be text.
  EXPECT_EQ(describe_json_value(json("Os\xfftrel")), "string \"Os\xef\xbf\xbdtrel\"");
}

TEST(JsonTypeMismatch, NamesFoundAndExpected) {
  EXPECT_EQ(json_type_mismatch(json(7), "a string"), "invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace hub
