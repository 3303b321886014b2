/*
 * Checks parse_update_feed on version comparison, on picking out this platform's entry, on
 * optional notes and date, and on the exact reason for each unusable feed.
 */
#include "updater/feed.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

constexpr const char* platform = "macos-universal";

// Builds a full feed whose macos-universal entry is the given JSON text, placed beside a
// windows-x64 entry that must be ignored.
std::string feed(const std::string& version, const std::string& entry = R"({"url": "https://dl.example/hub.tar.gz", "signature": "c2ln"})") {
  return R"({"version": ")" + version + R"(", "notes": "Faster scans", "pub_date": "2026-12-01T09:00:00Z",
             "platforms": {"windows-x64": {"url": "https://dl.example/hub.zip", "signature": "d2lu"},
                           "macos-universal": )" + entry + "}}";
}

TEST(UpdateFeed, OffersOnlyANewerVersion) {
  const struct {
    const char* offered;
    const char* running;
    bool offered_update;
  } cases[] = {
      {"0.2.0", "0.1.9", true},     {"0.1.10", "0.1.9", true},  {"1", "0.1.9", true},
      {"v0.1.9.1", "0.1.9", true},  {"0.1.9", "0.1.9", false},  {"0.1.9.0", "0.1.9", false},
      {"0.1.8", "0.1.9", false},    {"0.0.99", "0.1.9", false}, {"beta", "0.1.9", false},
  };
  for (const auto& c : cases) {
    auto result = parse_update_feed(feed(c.offered), platform, c.running);
    // Every case parses; only whether an offer comes back differs.
    ASSERT_TRUE(result) << c.offered << ": " << result.error;
    EXPECT_EQ(result.value->has_value(), c.offered_update) << c.offered << " over " << c.running;
  }
}

TEST(UpdateFeed, TakesThisPlatformsEntry) {
  auto result = parse_update_feed(feed("0.2.0"), platform, "0.1.9");
  ASSERT_TRUE(result && *result.value);
  const UpdateOffer& offer = **result.value;
  EXPECT_EQ(offer.version, "0.2.0");
  EXPECT_EQ(offer.current_version, "0.1.9");
  EXPECT_EQ(offer.notes, "Faster scans");
  EXPECT_EQ(offer.date, "2026-12-01T09:00:00Z");
  EXPECT_EQ(offer.url, "https://dl.example/hub.tar.gz");
  EXPECT_EQ(offer.signature, "c2ln");
  // The raw JSON is the whole feed, including the other platform's entry.
  EXPECT_EQ(offer.raw_json, nlohmann::json::parse(feed("0.2.0")));
}

TEST(UpdateFeed, NotesAndDateMayBeMissingOrNull) {
  // Null notes and an absent pub_date both come back as none.
  auto result = parse_update_feed(
      R"({"version": "0.2.0", "notes": null, "platforms": {"macos-universal": {"url": "https://a.example/x", "signature": "s"}}})",
      platform, "0.1.9");
  ASSERT_TRUE(result && *result.value) << result.error;
  EXPECT_EQ((*result.value)->notes, std::nullopt);
  EXPECT_EQ((*result.value)->date, std::nullopt);
}

// The notes case also has empty platforms and still fails on notes, because notes are checked
// before platforms.
TEST(UpdateFeed, UnusableFeedsFailWithTheReason) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"<html>", "the update feed is not valid JSON"},
      {"[]", "the update feed is not a JSON object"},
      {R"({"notes": "x"})", "the update feed names no `version`"},
      {R"({"version": 2})", "the update feed names no `version`"},
      {R"({"version": "0.2.0"})", "the update feed lists no `platforms`"},
      {R"({"version": "0.2.0", "platforms": {"windows-x64": {}}})", "the update feed has no entry for macos-universal"},
      {feed("0.2.0", R"({"url": "http://dl.example/hub.tar.gz", "signature": "s"})"),
       "the update feed's entry for macos-universal has no HTTPS `url`"},
      {feed("0.2.0", R"({"url": "https://dl.example/a b", "signature": "s"})"),
       "the update feed's entry for macos-universal has no HTTPS `url`"},
      {feed("0.2.0", R"({"url": "https://dl.example/hub.tar.gz"})"),
       "the update feed's entry for macos-universal has no `signature`"},
      {R"({"version": "0.2.0", "notes": 5, "platforms": {}})", "the update feed's `notes` is not text"},
  };
  for (const auto& c : cases) {
    auto result = parse_update_feed(c.text, platform, "0.1.9");
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error, c.error) << c.text;
  }
  // A feed with nothing newer needs no entry for this machine.
  auto current = parse_update_feed(R"({"version": "0.1.9"})", platform, "0.1.9");
  ASSERT_TRUE(current);
  EXPECT_FALSE(*current.value);
}

}  // namespace
}  // namespace hub
