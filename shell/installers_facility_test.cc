/*
 * Tests the download registry, the run-once stop action and the installers facility's two
 * commands. The fixture builds the handler with a folder under a temporary directory and an opener
 * that records each path and returns whatever failure text the test has set. The call helper
 * captures the reply, which this facility gives before returning.
 */
#include "shell/installers_facility.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/test_files.h"

namespace hub {
namespace {

using nlohmann::json;

Reply call(const FacilityHandler& facility, std::string_view command, const json& args) {
  std::optional<Reply> reply;
  facility(command, args, [&](Reply r) { reply = std::move(r); });
  // Flags a handler that did not reply inline, then returns a default Reply so the test can go on.
  EXPECT_TRUE(reply) << "replies inline";
  return reply.value_or(Reply{});
}

TEST(RunningDownloads, CancelReachesOnlyTheCurrentPagesDownloadOnThatChannel) {
  RunningDownloads running;
  auto first = std::make_shared<StopRequest>();
  // The key is {page 0, channel 3}.
  const auto first_key = running.add(3, first);
  EXPECT_FALSE(running.cancel(4));
  // The page becomes 1, so cancel(3) now looks for {1, 3} and misses the first download.
  running.page_changed();
  EXPECT_FALSE(running.cancel(3)) << "another page's download";
  EXPECT_FALSE(first->requested());

  auto second = std::make_shared<StopRequest>();
  // Key {1, 3} differs from the first key, so both entries are kept side by side.
  const auto second_key = running.add(3, second);
  EXPECT_TRUE(running.cancel(3));
  EXPECT_TRUE(second->requested());
  EXPECT_FALSE(first->requested());

  running.remove(first_key, first);
  // remove compares the stored pointer, so the second entry survives a removal made with the first
  // request.
  running.remove(second_key, first);  // not the one registered there: stays
  EXPECT_EQ(running.size(), 1u);
  running.remove(second_key, second);
  EXPECT_EQ(running.size(), 0u);
  EXPECT_FALSE(running.cancel(3)) << "an ended download";
}

// A stop action registered before the request runs at the first request only; one registered after
// a request runs at once, so runs reaches 2.
TEST(StopRequests, TheStopActionRunsOnceWhetherRegisteredBeforeOrAfterTheRequest) {
  int runs = 0;
  StopRequest early;
  early.on_request([&] { ++runs; });
  early.request();
  early.request();
  EXPECT_EQ(runs, 1);
  StopRequest late;
  late.request();
  late.on_request([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

struct InstallersFacility : ::testing::Test {
  testing::TempDir temp;
  // Not created here, so the first show_folder call finds it missing.
  std::filesystem::path folder = temp / "Downloads/Zelvanor/Hub";
  std::shared_ptr<RunningDownloads> running = std::make_shared<RunningDownloads>();
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  FacilityHandler facility = make_installers_facility(
      running, InstallerFolderSeams{[this] { return folder; },
                                    [this](const std::string& path) {
                                      opened.push_back(path);
                                      return open_failure;
                                    }});
};

TEST_F(InstallersFacility, ShowFolderHandsAnExistingFolderToTheOpener) {
  auto missing = call(facility, "plugin:installers|show_folder", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(json::parse(missing.json), "The download folder does not exist yet");
  EXPECT_TRUE(opened.empty());

  std::filesystem::create_directories(folder.parent_path());
  // A regular file where the folder belongs still fails, since only a directory passes.
  testing::write_file(folder, "a file where the folder belongs");
  EXPECT_EQ(json::parse(call(facility, "plugin:installers|show_folder", json::object()).json),
            "The download folder does not exist yet");
  std::filesystem::remove(folder);

  std::filesystem::create_directories(folder);
  auto shown = call(facility, "plugin:installers|show_folder", json::object());
  EXPECT_TRUE(shown.ok);
  EXPECT_EQ(shown.json, "null");
  EXPECT_EQ(opened, std::vector<std::string>{folder.string()});

  // The opener now reports a failure, whose text becomes the failure reply.
  open_failure = "No such file or directory (os error 2)";
  auto failed = call(facility, "plugin:installers|show_folder", json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(json::parse(failed.json), "No such file or directory (os error 2)");
}

TEST_F(InstallersFacility, CancelReadsTheChannelIdAndAnswersWhetherADownloadWasStopped) {
  auto stop = std::make_shared<StopRequest>();
  running->add(8, stop);
  struct Case {
    json args;
    std::string answer;  // JSON text, or the refusal
    bool ok;
  };
  // Channel 9 has nothing registered, so both its plain and serialised forms answer false without
  // error; only the last case, channel 8, stops the download.
  const std::vector<Case> cases = {
      {{{"onEvent", 9}}, "false", true},
      {{{"onEvent", "__CHANNEL__:9"}}, "false", true},
      {json::object(), "invalid args `onEvent` for command `plugin:installers|cancel`: missing required key `onEvent`",
       false},
      {{{"onEvent", -1}},
       "invalid args `onEvent` for command `plugin:installers|cancel`: invalid value: -1, expected a channel id", false},
      {{{"onEvent", 1.5}},
       "invalid args `onEvent` for command `plugin:installers|cancel`: invalid value: 1.5, expected a channel id", false},
      {{{"onEvent", 8}}, "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto reply = call(facility, "plugin:installers|cancel", c.args);
    EXPECT_EQ(reply.ok, c.ok);
    // Success replies are compared as raw JSON text, failures after parsing them as JSON strings.
    EXPECT_EQ(reply.ok ? reply.json : json::parse(reply.json).get<std::string>(), c.answer);
  }
  EXPECT_TRUE(stop->requested());
  // A command outside the two gets the not-found failure.
  EXPECT_EQ(json::parse(call(facility, "plugin:installers|launch", json::object()).json),
            "command plugin:installers|launch not found");
}

}  // namespace
}  // namespace hub
