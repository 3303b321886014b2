#include "base/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os_error.h"

namespace hub {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("Ostrel.VST3"), "ostrel.vst3");
  // Letters outside ASCII and bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(ascii_lower("\xc3\x84Z\xff"), "\xc3\x84z\xff");
  EXPECT_TRUE(equal_ignoring_ascii_case("VST3", "vst3"));
  EXPECT_FALSE(equal_ignoring_ascii_case("VST3", "vst"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));  // Ä is not ä here
}

TEST(UnicodeWhiteSpace, PropertyBoundaries) {
  for (char32_t cp : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu,
                      0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Near misses: format characters and the byte order mark are not white space.
  for (char32_t cp : {0x08u, 0x0Eu, 0x1Fu, 0x200Bu, 0x200Cu, 0x2060u, 0xFEFFu, 0x180Eu}) {
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(TrimWhiteSpace, BothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xe3\x80\x80" "1.2.0\xc2\xa0", "1.2.0"},           // ideographic and no-break space
      {"\xe2\x80\xa8" "a b\xe2\x80\xa9", "a b"},            // line and paragraph separators
      {"\xe2\x80\x8b" "1.0", "\xe2\x80\x8b" "1.0"},         // zero width space stays
      {" \xff 1.0 ", "\xff 1.0"},                           // an ill-formed byte ends the trimming
      {" 1.0 \xe2\x80", "1.0 \xe2\x80"},                    // so does a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(ParseDecimal, DigitsOnlyAndWithinSixtyFourBits) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"007", 7},
      {"268435456", 268435456},
      {"9999999999999999999", 9999999999999999999ull},  // 19 digits: the most taken
      {"10000000000000000000", std::nullopt},           // 20 digits could overflow
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(OsErrorText, NamesDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(20), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace hub
