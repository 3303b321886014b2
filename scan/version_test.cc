/*
 * Table-driven tests of version_groups and compare_versions; each row streams its input into the
 * failure message, so a failing row is named in the output.
 */
#include "scan/version.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

// The same cases as the page's library model (web/account/library.test.ts):
// both halves must order versions alike.
TEST(VersionGroups, FirstDottedRunOfDigits) {
  const struct {
    const char* text;
    std::vector<std::string> groups;
  } cases[] = {
      {"1.0.13", {"1", "0", "13"}},
      {"v2.1-beta3", {"2", "1"}},
      {"1.2.", {"1", "2"}},
      {"abc", {"0"}},
      {"", {"0"}},
      {"release 10.04.2 build 7", {"10", "4", "2"}},
      {"..3..4", {"3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_groups(c.text), c.groups) << c.text;
}

// "1.1.0-beta.2" equals "1.1.0" because version_groups stops at the "-", leaving {1, 1, 0}; "abc"
// and "0.0" tie since both reduce to zero groups.
TEST(CompareVersions, NumericDotSeparatedMissingPartsAreZero) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0", "1.0.0", 0},
      {"1.0.13", "1.0.9", 1},
      {"2", "1.9.9", 1},
      {"1.9.9", "2", -1},
      {"1.1.0-beta.2", "1.1.0", 0},
      {"", "", 0},
      {"", "0", -1},
      {"abc", "", 1},
      {"abc", "0.0", 0},
      {"1.0.007", "1.0.7", 0},
      {"1.20261215093000124", "1.20261215093000123", 1},
      {"1.9007199254740992", "1.9007199254740993", -1},
      {"0.1.10", "0.1.9", 1},
  };
  // The long rows differ only in their last digit; compare_groups compares equal-length groups as
  // text, so they still order by that digit.
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace hub
