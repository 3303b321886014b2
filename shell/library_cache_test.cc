/*
 * Tests LibraryCache in a temporary folder that only a save creates, and the facility through fake
 * worker and main queues that the helper drains until both are empty. The cache tests check that a
 * round trip keeps text and extra members, that the file is 0600 with no temporary file left, that
 * refused saves keep the previous entry, and that a bad file loads as nothing with a reason and
 * stays untouched. The facility tests check one reply per command and that argument refusals
 * happen before the folder exists.
 */
#include "shell/library_cache.h"

#include <sys/stat.h>

#include <deque>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/test_files.h"

namespace hub {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A valid entry with each required member of the right type; the parameter lets a second entry
// differ.
json entry(std::string account = "ana@example.test") {
  return {{"account", account},
          {"savedAt", "2026-12-15T14:00:00.000Z"},
          {"manifestText", "{\"schemaVersion\":1,\"products\":[]}\n"},
          {"remote", true},
          {"products", {{{"id", "ostrel"}, {"name", "Ostrel"}, {"formats", {"VST3"}}}}}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  // Sorted, so comparisons do not depend on directory iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

struct Cache : ::testing::Test {
  testing::TempDir temp;
  fs::path folder = temp / "data/zelvanor-hub";  // made by the first save
  LibraryCache cache{folder / "offline-library.json"};
};

TEST_F(Cache, KeepsTheEntryForTheUserAloneAndReplacesItWithoutLeavingTemporaryFiles) {
  // The preset text shows that load writes the empty reason when there is no file.
  std::string why = "unchanged";
  EXPECT_EQ(cache.load(&why), std::nullopt);
  EXPECT_EQ(why, "") << "no file is not a fault";

  ASSERT_EQ(cache.save(entry()), std::nullopt);
  EXPECT_EQ(cache.load(), entry());
  json second = entry("bo@example.test");
  // Whitespace and an escape in manifestText check that the string value comes back the same.
  second["manifestText"] = "{\n  \"exact\" : \"text\\u00e9\"\n}";
  // An unknown member is kept, since only the known members are checked.
  second["somethingNew"] = {1, 2};
  ASSERT_EQ(cache.save(second), std::nullopt);
  EXPECT_EQ(cache.load(), second) << "text kept exactly, members beyond the known ones kept";

  // Only the target remains, so the temporary file was renamed, not left behind.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"offline-library.json"});
  struct stat info {};
  ASSERT_EQ(::stat(cache.file().c_str(), &info), 0);
  // Masking keeps the permission bits: owner read and write only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_EQ(cache.clear(), std::nullopt);
  EXPECT_EQ(cache.load(), std::nullopt);
  EXPECT_TRUE(names_in(folder).empty());
  // The second clear meets a missing file, which counts as success.
  EXPECT_EQ(cache.clear(), std::nullopt) << "clearing nothing is fine";
}

TEST_F(Cache, RefusesEntriesOfTheWrongShapeOrSizeAndKeepsTheOneBefore) {
  ASSERT_EQ(cache.save(entry()), std::nullopt);
  auto without = [](std::string_view key) {
    json e = entry();
    e.erase(std::string(key));
    return e;
  };
  auto with = [](std::string_view key, json value) {
    json e = entry();
    e[std::string(key)] = std::move(value);
    return e;
  };
  json huge = entry();
  // manifestText alone reaches the limit, so with the other members the serialised text exceeds
  // it; the expected size uses the same compact dump that save measures.
  huge["manifestText"] = std::string(library_cache_max_bytes, 'x');
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "The offline library entry is not valid: invalid type: list, expected an object"},
      {without("account"), "The offline library entry is not valid: missing field `account`"},
      {with("savedAt", 17), "The offline library entry is not valid: `savedAt`: invalid type: integer `17`, expected "
                            "a string"},
      {with("remote", "yes"), "The offline library entry is not valid: `remote`: invalid type: string \"yes\", "
                              "expected a boolean"},
      {with("products", json::object()), "The offline library entry is not valid: `products`: invalid type: object, "
                                         "expected a list"},
      {with("products", {json::object(), 3}), "The offline library entry is not valid: `products[1]`: invalid type: "
                                              "integer `3`, expected a product object"},
      {huge, "The offline library entry is too large to keep: " + std::to_string(huge.dump().size()) +
                 " bytes, at most 8388608"},
  };
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(message);
    auto refused = cache.save(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, message);
    // Each refused save leaves the previous entry loadable and no temporary file behind.
    EXPECT_EQ(cache.load(), entry());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"offline-library.json"});
  }
}

TEST_F(Cache, AnUnreadableFileLoadsAsNothingAndIsLeftAlone) {
  fs::create_directories(folder);
  json not_entry = entry();
  not_entry.erase("products");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"account\":", "is not valid JSON"},
      {"", "is not valid JSON"},
      {not_entry.dump(), "is not a library entry: missing field `products`"},
      {std::string(library_cache_max_bytes + 1, ' '), "is larger than 8388608 bytes"},
  };
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(reason);
    testing::write_file(cache.file(), content);
    std::string why;
    EXPECT_EQ(cache.load(&why), std::nullopt);
    EXPECT_NE(why.find(reason), std::string::npos) << why;
    // A bad file is never rewritten or removed by load.
    EXPECT_EQ(testing::read_file(cache.file()), content);
  }
  fs::remove(cache.file());
  // A directory in the file's place is not a regular file.
  fs::create_directory(cache.file());
  std::string why;
  EXPECT_EQ(cache.load(&why), std::nullopt);
  EXPECT_NE(why.find("is not a regular file"), std::string::npos) << why;
  // A folder in the way of the file: the save fails and says where.
  auto failed = cache.save(entry());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("The offline library could not be kept: " + cache.file().string())) << *failed;
  // The one name is the directory itself; the abandoned temporary file was unlinked.
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"offline-library.json"}) << "no temporary file stays";
}

struct CacheFacility : Cache {
  // The queues stand in for the two threads; tasks run only when call drains them.
  std::deque<Task> worker, main;
  std::vector<std::string> reports;
  FacilityHandler facility = make_library_cache_facility(
      cache.file(),
      DispatchSeams{[this](Task t) { worker.push_back(std::move(t)); }, [this](Task t) { main.push_back(std::move(t)); }},
      [this](std::string_view line) { reports.emplace_back(line); });

  std::vector<Reply> call(std::string_view command, const json& args) {
    std::vector<Reply> replies;
    facility(command, args, [&](Reply r) { replies.push_back(std::move(r)); });
    // Rounds repeat until both queues are empty, because a worker task posts the reply onto main.
    while (!worker.empty() || !main.empty())
      for (auto* queue : {&worker, &main})
        while (!queue->empty()) {
          auto task = std::move(queue->front());
          queue->pop_front();
          task();
        }
    EXPECT_EQ(replies.size(), 1u);
    return replies;
  }
};

TEST_F(CacheFacility, SavesLoadsAndClearsThroughThePagesCommands) {
  // No file gives null and no report, since the reason is empty.
  EXPECT_EQ(call("plugin:library_cache|load", json::object())[0].json, "null");
  EXPECT_TRUE(reports.empty()) << "no kept library is nothing to report";
  auto saved = call("plugin:library_cache|save", {{"entry", entry()}});
  EXPECT_TRUE(saved[0].ok);
  EXPECT_EQ(saved[0].json, "null");
  EXPECT_EQ(json::parse(call("plugin:library_cache|load", json::object())[0].json), entry());
  EXPECT_EQ(call("plugin:library_cache|clear", json::object())[0].json, "null");
  EXPECT_FALSE(fs::exists(cache.file()));

  testing::write_file(cache.file(), "not json");
  // A corrupt file still answers null without failing, but is reported once.
  auto corrupt = call("plugin:library_cache|load", json::object());
  EXPECT_TRUE(corrupt[0].ok);
  EXPECT_EQ(corrupt[0].json, "null");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("No offline library: ")) << reports[0];
}

TEST_F(CacheFacility, RefusesASaveWithoutAnEntryOrWithOneOfTheWrongShapeBeforeTouchingTheFile) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "invalid args `entry` for command `plugin:library_cache|save`: missing required key `entry`"},
      {{{"entry", {{"account", "a"}}}},
       "invalid args `entry` for command `plugin:library_cache|save`: missing field `savedAt`"},
  };
  for (const auto& [args, message] : cases) {
    auto reply = call("plugin:library_cache|save", args);
    EXPECT_FALSE(reply[0].ok);
    EXPECT_EQ(json::parse(reply[0].json), message);
  }
  // Argument refusals come before any worker task, so the folder is never created.
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace hub
