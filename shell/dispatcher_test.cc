#include "shell/dispatcher.h"

#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

// Records what the commands were called with; workers and the main thread are
// queues the test drains itself, so the order of events is visible.
struct Fixture {
  std::vector<std::string> calls;
  std::deque<Task> worker, main;
  std::optional<std::string> launch_failure;
  std::optional<std::string> last_download_url;
  std::vector<std::string> facility_calls;
  bool download_throws = false;

  Dispatcher make() {
    CommandSet commands;
    commands.scan_installed_products = [this](const std::vector<Product>& products) {
      calls.push_back("scan " + std::to_string(products.size()));
      std::vector<InstalledProduct> out;
      for (const auto& p : products) out.push_back(InstalledProduct{p.id, false, {}, {}, {}, {}});
      return out;
    };
    commands.download_installer = [this](const ProductRelease& release, const std::optional<std::string>& url) {
      calls.push_back("download " + release.product_id);
      last_download_url = url;
      if (download_throws) throw std::runtime_error("No space left on device");
      return Outcome<DownloadResult>::ok(DownloadResult{"/tmp/x.pkg", "ab", 2});
    };
    commands.launch_installer = [this](const std::string& path) {
      calls.push_back("launch " + path);
      return launch_failure;
    };
    commands.open_external_url = [this](const std::string& url) {
      calls.push_back("open " + url);
      return std::optional<std::string>{};
    };
    DispatchSeams seams{[this](Task t) { worker.push_back(std::move(t)); },
                        [this](Task t) { main.push_back(std::move(t)); }};
    return Dispatcher(std::move(commands), std::move(seams), PermissionSet::built_in(),
                      [this](std::string_view command, const json&, ReplyFn reply) {
                        facility_calls.emplace_back(command);
                        reply(Reply::success("\"facility\""));
                      });
  }

  // Dispatches and runs every queued task to completion; answers the replies.
  std::vector<Reply> call(std::string_view command, const json& args, bool* replied_inline = nullptr) {
    Dispatcher d = make();
    std::vector<Reply> replies;
    d.dispatch("main", command, args, [&](Reply r) { replies.push_back(std::move(r)); });
    if (replied_inline) *replied_inline = !replies.empty();
    while (!worker.empty() || !main.empty()) {
      for (auto* q : {&worker, &main})
        while (!q->empty()) {
          auto t = std::move(q->front());
          q->pop_front();
          t();
        }
    }
    return replies;
  }
};

json release_json() {
  return {{"productId", "ostrel"},  {"version", "1.0.13"},   {"platform", "macos-universal"},
          {"url", "https://x/a.pkg"}, {"sha256", std::string(64, 'a')}, {"installerKind", "pkg"},
          {"channel", "stable"}};
}

json failure(std::string_view message) { return json(message); }

struct RefusalCase {
  const char* name;
  std::string command;
  json args;
  std::string message;
};

TEST(Dispatcher, RefusesUnknownNamesAndUnreadableArgumentsBeforeAnyCommandRuns) {
  json no_id = {{"products", json::array({{{"name", "Ostrel"}, {"installTargets", json::array()}}})}};
  json no_kind = release_json();
  no_kind.erase("installerKind");
  const std::vector<RefusalCase> cases = {
      {"letter case", "Get_Platform", json::object(), "command Get_Platform not found"},
      {"trailing space", "get_platform ", json::object(), "command get_platform  not found"},
      {"empty name", "", json::object(), "command  not found"},
      {"unknown", "delete_everything", json::object(), "command delete_everything not found"},
      {"scan without products", "scan_installed_products", json::object(),
       "invalid args `products` for command `scan_installed_products`: missing required key `products`"},
      {"scan with products not a list", "scan_installed_products", {{"products", 5}},
       "invalid args `products` for command `scan_installed_products`: invalid type: integer `5`, expected a list"},
      {"product without id", "scan_installed_products", no_id,
       "invalid args `products` for command `scan_installed_products`: missing field `id`"},
      {"launch without path", "launch_installer", json::object(),
       "invalid args `path` for command `launch_installer`: missing required key `path`"},
      {"launch with a number", "launch_installer", {{"path", 5}},
       "invalid args `path` for command `launch_installer`: invalid type: integer `5`, expected a string"},
      {"launch with null", "launch_installer", {{"path", nullptr}},
       "invalid args `path` for command `launch_installer`: invalid type: null, expected a string"},
      {"open without url", "open_external_url", {{"href", "https://x"}},
       "invalid args `url` for command `open_external_url`: missing required key `url`"},
      {"arguments not an object", "open_external_url", json::array({"https://x"}),
       "invalid args `url` for command `open_external_url`: missing required key `url`"},
      {"download without release", "download_installer", json::object(),
       "invalid args `release` for command `download_installer`: missing required key `release`"},
      {"release without installerKind", "download_installer", {{"release", no_kind}},
       "invalid args `release` for command `download_installer`: missing field `installerKind`"},
      {"downloadUrl not text", "download_installer", {{"release", release_json()}, {"downloadUrl", true}},
       "invalid args `downloadUrl` for command `download_installer`: invalid type: boolean `true`, expected a "
       "string"},
      {"exit not granted", "plugin:process|exit", {{"code", 0}}, "plugin:process|exit not allowed on window \"main\""},
      {"unknown facility", "plugin:fs|read_file", json::object(), "plugin:fs|read_file not allowed on window \"main\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto replies = f.call(c.command, c.args);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(json::parse(replies[0].json), failure(c.message));
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.facility_calls.empty());
  }
}

TEST(Dispatcher, AnswersPlatformAndVersionAsJsonStrings) {
  Fixture f;
  auto platform = f.call("get_platform", json::object());
  ASSERT_EQ(platform.size(), 1u);
  EXPECT_TRUE(platform[0].ok);
  EXPECT_EQ(platform[0].json, "\"macos-universal\"");
  auto version = f.call("get_app_version", nullptr);  // arguments are not looked at
  EXPECT_EQ(version[0].json, "\"0.1.9\"");
}

TEST(Dispatcher, ScansInlineAndIgnoresMembersItDoesNotKnow) {
  Fixture f;
  bool inline_reply = false;
  auto empty = f.call("scan_installed_products", {{"products", json::array()}}, &inline_reply);
  EXPECT_TRUE(inline_reply);
  EXPECT_EQ(empty[0].json, "[]");

  json product = {{"id", "ostrel"}, {"name", "Ostrel"}, {"accent", "#d6a743"}, {"formats", {"VST3"}},
                  {"installTargets", json::array()}, {"somethingNew", 1}};
  auto one = f.call("scan_installed_products", {{"products", {product}}, {"extra", true}});
  ASSERT_TRUE(one[0].ok);
  EXPECT_EQ(one[0].json,
            R"([{"productId":"ostrel","installed":false,"version":null,"path":null,"format":null,"problems":[]}])");
}

TEST(Dispatcher, LaunchAndOpenAnswerNullOrTheCommandsOwnMessage) {
  Fixture f;
  auto ok = f.call("launch_installer", {{"path", "/tmp/My Plug.pkg"}});
  EXPECT_TRUE(ok[0].ok);
  EXPECT_EQ(ok[0].json, "null");
  EXPECT_EQ(f.calls, std::vector<std::string>{"launch /tmp/My Plug.pkg"});

  f.launch_failure = "Installer not found: /nope \"quoted\"";
  auto failed = f.call("launch_installer", {{"path", "/nope"}});
  EXPECT_FALSE(failed[0].ok);
  EXPECT_EQ(json::parse(failed[0].json), "Installer not found: /nope \"quoted\"");

  auto opened = f.call("open_external_url", {{"url", " https://example.com "}});
  EXPECT_EQ(opened[0].json, "null");
  EXPECT_EQ(f.calls.back(), "open  https://example.com ");
}

TEST(Dispatcher, DownloadRunsOnTheWorkerAndRepliesThroughTheMainThread) {
  Fixture f;
  Dispatcher d = f.make();
  std::vector<Reply> replies;
  d.dispatch("main", "download_installer", {{"release", release_json()}}, [&](Reply r) { replies.push_back(r); });
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(f.worker.size(), 1u);
  EXPECT_TRUE(f.calls.empty());
  f.worker.front()();
  EXPECT_TRUE(replies.empty()) << "the reply must go through the main thread";
  ASSERT_EQ(f.main.size(), 1u);
  f.main.front()();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, R"({"path":"/tmp/x.pkg","sha256":"ab","sizeBytes":2})");
  EXPECT_EQ(f.last_download_url, std::nullopt);
}

TEST(Dispatcher, ReleaseRefusalArrivesAfterDispatchReturns) {
  Fixture f;
  bool inline_reply = true;
  auto replies = f.call("download_installer", {{"release", json::object()}, {"downloadUrl", 5}}, &inline_reply);
  EXPECT_FALSE(inline_reply);
  ASSERT_EQ(replies.size(), 1u);
  // `release` is read first; `downloadUrl` is then not looked at.
  EXPECT_EQ(json::parse(replies[0].json),
            "invalid args `release` for command `download_installer`: missing field `productId`");
}

TEST(Dispatcher, DownloadThatThrowsIsAnsweredAsItsFailure) {
  Fixture f;
  f.download_throws = true;
  auto replies = f.call("download_installer", {{"release", release_json()}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(json::parse(replies[0].json), "No space left on device");
}

TEST(Dispatcher, DownloadUrlNullOrAbsentMeansNoneAndEmptyTextIsAValue) {
  for (auto [args, expected] : std::vector<std::pair<json, std::optional<std::string>>>{
           {{{"release", release_json()}, {"downloadUrl", nullptr}}, std::nullopt},
           {{{"release", release_json()}}, std::nullopt},
           {{{"release", release_json()}, {"downloadUrl", ""}}, std::string()},
           {{{"release", release_json()}, {"downloadUrl", "https://cdn/x.pkg"}}, std::string("https://cdn/x.pkg")},
       }) {
    Fixture f;
    auto replies = f.call("download_installer", args);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(f.last_download_url, expected);
  }
}

TEST(Dispatcher, GrantedFacilityCommandsReachTheFacilityHandler) {
  for (const char* command : {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
                              "plugin:resources|close"}) {
    Fixture f;
    auto replies = f.call(command, json::object());
    ASSERT_EQ(replies.size(), 1u) << command;
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(f.facility_calls, std::vector<std::string>{command});
  }
}

TEST(Dispatcher, FacilityCommandsFromAnotherWindowAreRefused) {
  Fixture f;
  Dispatcher d = f.make();
  std::vector<Reply> replies;
  d.dispatch("settings", "plugin:updater|check", json::object(), [&](Reply r) { replies.push_back(r); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0].json), "plugin:updater|check not allowed on window \"settings\"");
  EXPECT_TRUE(f.facility_calls.empty());
}

}  // namespace
}  // namespace hub
