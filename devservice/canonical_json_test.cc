/*
 * Checks canonical_json and ecmascript_number against three sources: fixture pairs read from disk,
 * a table of doubles with their expected text, and small documents that exercise member ordering,
 * escaping and number forms.
 */
#include "canonical_json.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace devservice {
namespace {

std::string slurp(const std::filesystem::path& path) {
  // Reads in binary mode so the bytes are compared exactly, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixtures are shared with the user interface, which writes the same text
// when it verifies a signature; both sides must agree byte for byte.
TEST(CanonicalJson, AgreesWithEverySharedFixture) {
  const std::filesystem::path dir = std::filesystem::path(HUB_SOURCE_DIR) / "testdata" / "canonical-json";
  // Skips the test, rather than failing it, when the fixture folder is absent.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no fixtures in " << dir;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    auto expected_path = entry.path();
    expected_path.replace_extension(".canonical");
    SCOPED_TRACE(entry.path().filename().string());
    // Every .json fixture needs a .canonical file with the same stem.
    ASSERT_TRUE(std::filesystem::exists(expected_path)) << "missing " << expected_path.filename();
    // Parses without exceptions; a parse error shows up as a discarded value, which the next
    // assertion reports.
    auto input = nlohmann::json::parse(slurp(entry.path()), nullptr, false);
    ASSERT_FALSE(input.is_discarded()) << "does not parse";
    EXPECT_EQ(canonical_json(input), slurp(expected_path));
    ++checked;
  }
  // A folder holding no .json files also skips, so an empty folder never counts as a pass.
  if (checked == 0) GTEST_SKIP() << "no fixtures in " << dir;
}

TEST(CanonicalJson, NumbersAsJavaScriptWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  // The literal 9007199254740993.0 already rounds to 2^53 when compiled, so its expected text ends
  // in ...992.
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {28077008, "28077008"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(ecmascript_number(c.value), c.text) << c.text;
  EXPECT_THROW(ecmascript_number(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(ecmascript_number(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(CanonicalJson, DocumentForms) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // The second case shows 1.0 written as "1" and 1e3 as "1000". It also shows "A", "_" and "z"
  // sorted by code unit: 0x41, then 0x5F, then 0x7A.
  const std::vector<Case> cases = {
      {R"({"b": [1, true, null], "a": "x"})", R"({"a":"x","b":[1,true,null]})"},
      {R"({"z": {"y": 1.0, "x": 1e3}, "_": [], "A": {}})", R"({"A":{},"_":[],"z":{"x":1000,"y":1}})"},
      // U+1F600 (surrogates D83D DE00) sorts before U+E000 by UTF-16 code units,
      // although its UTF-8 bytes sort after.
      {"{\"\xee\x80\x80\": 1, \"\xf0\x9f\x98\x80\": 2}", "{\"\xf0\x9f\x98\x80\":2,\"\xee\x80\x80\":1}"},
      {R"("\u0001\b\f\n\r\t\"\\/\u007f\u2028")", "\"\\u0001\\b\\f\\n\\r\\t\\\"\\\\/\x7f\xe2\x80\xa8\""},
      {R"(["\u001f", "é", -0, 18446744073709551615])", "[\"\\u001f\",\"\xc3\xa9\",0,18446744073709552000]"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(nlohmann::json::parse(c.input)), c.canonical) << c.input;
}

}  // namespace
}  // namespace devservice
