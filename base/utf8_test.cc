/*
 * Checks decoding, encoding and validity against one table of accepted and refused sequences. Also
 * checks that lossy repair writes exactly one U+FFFD per maximal ill-formed part.
 */
#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(DecodeUtf8, WellFormedSequencesAndRefusals) {
  struct Case {
    std::string bytes;
    bool ok;
    char32_t code_point;
  };
  const std::vector<Case> cases = {
      {"A", true, 'A'},
      {"\xc2\x80", true, 0x80},
      {"\xe0\xa0\x80", true, 0x800},
      {"\xef\xbf\xbf", true, 0xFFFF},
      {"\xf0\x90\x80\x80", true, 0x10000},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF},
      {"\xc0\x80", false, 0},          // overlong
      {"\xe0\x9f\xbf", false, 0},      // overlong
      {"\xed\xa0\x80", false, 0},      // surrogate
      {"\xf4\x90\x80\x80", false, 0},  // beyond U+10FFFF
      {"\xe2\x82", false, 0},          // cut short
      {"\x80", false, 0},              // lone continuation byte
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    char32_t cp = 0;
    EXPECT_EQ(decode_utf8(c.bytes, pos, cp), c.ok) << testing::PrintToString(c.bytes);
    // A refusal must leave pos at 0, and cp at its starting 0, which is why the refused rows list
    // code point 0.
    EXPECT_EQ(pos, c.ok ? c.bytes.size() : 0u);
    EXPECT_EQ(cp, c.code_point);
    // An empty text is valid UTF-8 even though nothing in it can be decoded.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.ok || c.bytes.empty());
    if (c.ok) {
      std::string encoded;
      // Every accepted row also checks that encoding gives back the same bytes.
      append_utf8(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes);
    }
  }
}

TEST(LossyUtf8, OneReplacementPerMaximalIllFormedPart) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // With C0 80, C0 is a bad lead and 80 is a lone continuation byte. With ED A0 80, ED takes only
  // 80 to 9F next, so ED, A0 and 80 are each a separate part.
  const std::vector<Case> cases = {
      {"Ostrel.vst3", "Ostrel.vst3"},
      {"Os\xfftrel", "Os" + r + "trel"},
      {"\xe2\x82.vst3", r + ".vst3"},              // a cut three-byte sequence is one part
      {"\xf0\x90\x80", r},                          // so is a cut four-byte one
      {"\xc0\x80", r + r},                          // C0 can open nothing: two parts
      {"\xed\xa0\x80", r + r + r},                  // nor can a surrogate's second byte continue
      {"\xe2\x82\xac\xe2", "\xe2\x82\xac" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// Repeats the rules on path-like inputs, including a four-byte sequence that must pass through
// unchanged.
TEST(Utf8Lossy, ReplacesEachIllFormedPartOnce) {
  EXPECT_EQ(lossy_utf8("/home/caf\xC3\xA9"), "/home/caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // truncated three-byte sequence
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

}  // namespace
}  // namespace hub
