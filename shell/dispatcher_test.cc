/*
 * Tests the Dispatcher, which takes a window label, a command name and JSON arguments, calls the
 * matching CommandSet entry or facility handler, and answers through a reply callback. The Fixture
 * builds each Dispatcher with recording commands and with worker and main-thread seams that only
 * queue tasks. A test therefore decides when each thread runs, and can see whether a reply came
 * during dispatch or only after the queues were drained. The channel seam records channel ids and
 * appends every message and close to the same timeline as the replies, so tests can check the
 * order of events, reply, end marker and close.
 */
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
  // One entry per command call, written as "<verb> <argument>". Refusal tests use it to show that
  // a refused request reached no command.
  std::vector<std::string> calls;
  // Tasks posted to the worker and to the main thread. None runs until a test pops it and calls
  // it.
  std::deque<Task> worker, main;
  // What the launch command answers. Empty means success; any text becomes the message of a failed
  // reply.
  std::optional<std::string> launch_failure;
  std::optional<std::string> last_download_url;
  std::vector<std::string> facility_calls;
  // Makes the download throw after sending its events, so tests can check that the exception
  // becomes a failed reply.
  bool download_throws = false;
  // What the download reports before it answers, and what it was handed.
  std::vector<InstallerEvent> events_to_send;
  // Whether the dispatcher gave the download an on_event hook. It stays false when no channel was
  // asked for.
  bool had_event_hook = false;
  // The stop request handed to the download, kept so a test can check that one is always provided.
  std::shared_ptr<StopRequest> download_stop;
  // Channels opened for the page and what reached them, in order with the replies.
  std::vector<std::uint64_t> opened;
  std::vector<std::string> timeline;

  // Each call builds a new Dispatcher that captures this, so the Fixture must outlive it. The last
  // constructor argument answers every facility command with a success holding a JSON string.
  Dispatcher make() {
    CommandSet commands;
    commands.scan_installed_products = [this](const std::vector<Product>& products) {
      calls.push_back("scan " + std::to_string(products.size()));
      std::vector<InstalledProduct> out;
      // Reports every requested product as not installed and leaves the other fields empty; the
      // scan test shows these serialised as nulls and an empty problems list.
      for (const auto& p : products) out.push_back(InstalledProduct{p.id, false, {}, {}, {}, {}});
      return out;
    };
    commands.download_installer = [this](const ProductRelease& release, const std::optional<std::string>& url,
                                         const DownloadHooks& hooks) {
      calls.push_back("download " + release.product_id);
      last_download_url = url;
      had_event_hook = static_cast<bool>(hooks.on_event);
      download_stop = hooks.stop;
      // Events are sent synchronously before the result is returned, so in the timeline they come
      // before the reply.
      for (const auto& event : events_to_send) hooks.on_event(event);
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
    // The seams are, in order: post to the worker, post to the main thread, and open a channel for
    // a page-supplied id.
    DispatchSeams seams{[this](Task t) { worker.push_back(std::move(t)); },
                        [this](Task t) { main.push_back(std::move(t)); },
                        [this](std::uint64_t id) {
                          opened.push_back(id);
                          OpenedChannel channel;
                          channel.send = [this, id](const std::string& message) {
                            timeline.push_back("channel " + std::to_string(id) + " " + message);
                          };
                          // Every opened channel gets its own stop request. The stop test replaces
                          // this seam to check that the download receives that very object.
                          channel.stop = std::make_shared<StopRequest>();
                          channel.close = [this, id] { timeline.push_back("closed " + std::to_string(id)); };
                          return channel;
                        }};
    return Dispatcher(std::move(commands), std::move(seams), PermissionSet::built_in(),
                      [this](std::string_view command, const json&, ReplyFn reply) {
                        facility_calls.emplace_back(command);
                        reply(Reply::success("\"facility\""));
                      });
  }

  // Dispatches and runs every queued task to completion; answers the replies.
  std::vector<Reply> call(std::string_view command, const json& args, bool* replied_inline = nullptr) {
    // A new Dispatcher is made per call, but the Fixture's calls and timeline accumulate across
    // calls in one test; only the queues are drained each time.
    Dispatcher d = make();
    std::vector<Reply> replies;
    d.dispatch("main", command, args, [&](Reply r) {
      timeline.push_back(std::string("reply ") + (r.ok ? "ok" : "failed"));
      replies.push_back(std::move(r));
    });
    // Read right after dispatch returns and before any queued task runs, so it is true only when
    // the dispatcher answered synchronously.
    if (replied_inline) *replied_inline = !replies.empty();
    // Loops until both queues are empty, because a worker task posts its reply to the main queue
    // and a task may post further work.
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

// A release that parses completely, with a 64-character sha256. Tests erase or replace one member
// of it to provoke one refusal at a time.
json release_json() {
  return {{"productId", "ostrel"},  {"version", "1.0.13"},   {"platform", "macos-universal"},
          {"url", "https://x/a.pkg"}, {"sha256", std::string(64, 'a')}, {"installerKind", "pkg"},
          {"channel", "stable"}};
}

// Refusals carry their message as a JSON string. Comparing parsed JSON avoids depending on how
// quotes are escaped.
json failure(std::string_view message) { return json(message); }

struct RefusalCase {
  const char* name;
  std::string command;
  json args;
  std::string message;
};

// Every case must give exactly one failed reply, with no command or facility call. Names must
// match exactly, letter case and spaces included. A refusal names the argument that could not be
// read and the reason. Arguments that are not an object count as missing every key.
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
      {"onEvent not a channel", "download_installer", {{"release", release_json()}, {"onEvent", "__CHANNEL__:x"}},
       "invalid args `onEvent` for command `download_installer`: invalid value: \"__CHANNEL__:x\", expected a "
       "channel"},
      {"onEvent a bare number", "download_installer", {{"release", release_json()}, {"onEvent", 3}},
       "invalid args `onEvent` for command `download_installer`: invalid value: 3, expected a channel"},
      {"exit not granted", "plugin:process|exit", {{"code", 0}}, "plugin:process|exit not allowed on window \"main\""},
      {"unknown facility", "plugin:fs|read_file", json::object(), "plugin:fs|read_file not allowed on window \"main\""},
  };
  // A new Fixture per case, so calls and facility_calls reflect this case alone.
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

// Replies hold JSON text, so string results arrive in quotes.
TEST(Dispatcher, AnswersPlatformAndVersionAsJsonStrings) {
  Fixture f;
  auto platform = f.call("get_platform", json::object());
  ASSERT_EQ(platform.size(), 1u);
  EXPECT_TRUE(platform[0].ok);
  EXPECT_EQ(platform[0].json, "\"macos-universal\"");
  auto version = f.call("get_app_version", nullptr);  // arguments are not looked at
  EXPECT_EQ(version[0].json, "\"0.1.9\"");
}

// An empty product list still calls the scan command and is answered inline. Members the
// dispatcher does not know, on a product or on the arguments, are ignored rather than refused.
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

// A launch or open that returns no message is answered with JSON null. A returned message becomes
// a failed reply, with its quotes escaped as JSON.
TEST(Dispatcher, LaunchAndOpenAnswerNullOrTheCommandsOwnMessage) {
  Fixture f;
  auto ok = f.call("launch_installer", {{"path", "/tmp/My Plug.pkg"}});
  EXPECT_TRUE(ok[0].ok);
  EXPECT_EQ(ok[0].json, "null");
  EXPECT_EQ(f.calls, std::vector<std::string>{"launch /tmp/My Plug.pkg"});

  // Set on the same Fixture, so the next make() sees it through the captured this.
  f.launch_failure = "Installer not found: /nope \"quoted\"";
  auto failed = f.call("launch_installer", {{"path", "/nope"}});
  EXPECT_FALSE(failed[0].ok);
  EXPECT_EQ(json::parse(failed[0].json), "Installer not found: /nope \"quoted\"");

  auto opened = f.call("open_external_url", {{"url", " https://example.com "}});
  EXPECT_EQ(opened[0].json, "null");
  // The URL reaches the command unchanged, surrounding spaces included.
  EXPECT_EQ(f.calls.back(), "open  https://example.com ");
}

// Steps the queues by hand. Dispatch only posts to the worker; the worker task runs the download
// and posts the reply to the main queue; only running that task delivers the reply.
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
  // Without a downloadUrl argument, the command receives nullopt.
  EXPECT_EQ(f.last_download_url, std::nullopt);
}

// Even a refused download argument is answered only after the queued tasks run, never during
// dispatch.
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

// An exception thrown by the command becomes a failed reply carrying the exception's message text.
TEST(Dispatcher, DownloadThatThrowsIsAnsweredAsItsFailure) {
  Fixture f;
  f.download_throws = true;
  auto replies = f.call("download_installer", {{"release", release_json()}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(json::parse(replies[0].json), "No space left on device");
}

// A null downloadUrl and a missing one both give nullopt. An empty string is passed on as an empty
// value, not as none.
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

// Each facility command that PermissionSet::built_in() grants to the main window is forwarded
// once, under its full name.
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

// The grant depends on the window label. The same command from "settings" is refused inline, and
// the message quotes that label.
TEST(Dispatcher, FacilityCommandsFromAnotherWindowAreRefused) {
  Fixture f;
  Dispatcher d = f.make();
  std::vector<Reply> replies;
  d.dispatch("settings", "plugin:updater|check", json::object(), [&](Reply r) { replies.push_back(r); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0].json), "plugin:updater|check not allowed on window \"settings\"");
  EXPECT_TRUE(f.facility_calls.empty());
}

// Each event is wrapped with a running index starting at 0. After the reply, the channel gets one
// more message with the next index and end set to true, and is then closed. Here that is events 0
// to 2, then the reply, then the end marker at index 3, then the close.
TEST(Dispatcher, DownloadEventsReachTheChannelInOrderAndTheEndMarkerFollowsTheReply) {
  Fixture f;
  // Each event gives a name, received bytes, total bytes and resumedFrom, matching the data fields
  // expected below.
  f.events_to_send = {{"started", 0, 2048, 512}, {"progress", 1024, 2048, 512}, {"verifying", 2048, 2048, 512}};
  auto replies = f.call("download_installer", {{"release", release_json()}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(f.opened, std::vector<std::uint64_t>{7});
  const auto data = [](int received) {
    return R"("data":{"receivedBytes":)" + std::to_string(received) + R"(,"totalBytes":2048,"resumedFrom":512}})";
  };
  EXPECT_EQ(f.timeline, (std::vector<std::string>{
                            R"(channel 7 {"index":0,"message":{"event":"started",)" + data(0) + "}",
                            R"(channel 7 {"index":1,"message":{"event":"progress",)" + data(1024) + "}",
                            R"(channel 7 {"index":2,"message":{"event":"verifying",)" + data(2048) + "}",
                            "reply ok",
                            R"(channel 7 {"index":3,"end":true})",
                            "closed 7",
                        }));
}

// With onEvent absent or null, no channel is opened and the download gets no event hook, yet it
// still receives a stop request.
TEST(Dispatcher, DownloadWithoutAChannelOpensNoneAndSendsNothing) {
  for (bool null_channel : {false, true}) {
    SCOPED_TRACE(null_channel ? "onEvent null" : "no onEvent");
    Fixture f;
    json args = {{"release", release_json()}};
    if (null_channel) args["onEvent"] = nullptr;
    auto replies = f.call("download_installer", args);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].json, R"({"path":"/tmp/x.pkg","sha256":"ab","sizeBytes":2})");
    EXPECT_FALSE(f.had_event_hook);
    ASSERT_TRUE(f.download_stop) << "a download can always be told to stop";
    EXPECT_TRUE(f.opened.empty());
    EXPECT_EQ(f.timeline, std::vector<std::string>{"reply ok"});
  }
}

// A download may be refused on release, refused on downloadUrl, or throw. In every case a channel
// named in onEvent was still opened, and after the failed reply it gets an end marker at index 0
// and then is closed.
TEST(Dispatcher, AChannelOpenedForARefusedOrFailedDownloadStillGetsItsEndMarker) {
  struct Case {
    const char* name;
    json args;
    bool throws;
  };
  const std::vector<Case> cases = {
      {"release refused", {{"release", json::object()}, {"onEvent", "__CHANNEL__:4"}}, false},
      {"downloadUrl refused", {{"release", release_json()}, {"downloadUrl", 1}, {"onEvent", "__CHANNEL__:4"}}, false},
      {"command throws", {{"release", release_json()}, {"onEvent", "__CHANNEL__:4"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.download_throws = c.throws;
    auto replies = f.call("download_installer", c.args);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(f.timeline, (std::vector<std::string>{"reply failed", R"(channel 4 {"index":0,"end":true})",
                                                    "closed 4"}));
  }
}

// This channel seam keeps its stop request for the test. The stop is requested before the command
// registers its action, and the action must still run. That shows the download receives the
// channel's own stop object.
TEST(Dispatcher, TheStopTheCommandSeesIsTheOneOfItsChannel) {
  Fixture f;
  std::shared_ptr<StopRequest> page_stop;
  // Keep the channel's stop request the way the host does.
  DispatchSeams seams{[&](Task t) { f.worker.push_back(std::move(t)); }, [&](Task t) { f.main.push_back(std::move(t)); },
                      [&](std::uint64_t) {
                        OpenedChannel channel;
                        // Only stop is set; send and close stay empty.
                        channel.stop = page_stop = std::make_shared<StopRequest>();
                        return channel;
                      }};
  CommandSet commands;
  bool stopped = false;
  commands.download_installer = [&](const ProductRelease&, const std::optional<std::string>&,
                                    const DownloadHooks& hooks) {
    hooks.stop->on_request([&] { stopped = true; });
    hooks.on_event(InstallerEvent{"started", 0, std::nullopt, 0});  // no sender: goes nowhere
    return Outcome<DownloadResult>::fail("Download cancelled");
  };
  // No facility handler is given, because this test dispatches no facility command.
  Dispatcher with_stop(std::move(commands), std::move(seams), PermissionSet::built_in(), nullptr);
  std::vector<Reply> replies;
  with_stop.dispatch("main", "download_installer", {{"release", release_json()}, {"onEvent", "__CHANNEL__:2"}},
                     [&](Reply r) { replies.push_back(r); });
  ASSERT_TRUE(page_stop) << "opened while dispatching, before the download runs";
  page_stop->request();  // asked for before the command registered its stop action
  f.worker.front()();
  EXPECT_TRUE(stopped);
  // Runs every task the worker posted to the main queue, the reply among them.
  while (!f.main.empty()) {
    f.main.front()();
    f.main.pop_front();
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0].json), "Download cancelled");
}

// Byte counts are written as exact unsigned 64-bit numbers, the largest one included, and an
// unknown total is written as null.
TEST(InstallerEvents, NumbersAndTheUnknownTotalAsThePageReadsThem) {
  EXPECT_EQ(installer_event_json({"reused", 18446744073709551615ull, std::nullopt, 0}),
            R"({"event":"reused","data":{"receivedBytes":18446744073709551615,"totalBytes":null,"resumedFrom":0}})");
}

// Only the exact prefix followed by 1 to 15 decimal digits is accepted. Fifteen nines parse;
// sixteen digits, an empty number, a sign, a trailing space, a different letter case and
// non-string values do not.
TEST(ChannelIds, OnlyTheSerialisedFormWithAShortNumberIsAChannel) {
  EXPECT_EQ(read_channel_id("__CHANNEL__:0"), 0u);
  EXPECT_EQ(read_channel_id("__CHANNEL__:999999999999999"), 999999999999999u);
  for (const json& value : {json("__CHANNEL__:"), json("__CHANNEL__:1000000000000000"), json("__CHANNEL__:-1"),
                            json("__CHANNEL__:1 "), json("__channel__:1"), json(5), json(nullptr), json::object()})
    EXPECT_EQ(read_channel_id(value), std::nullopt) << value.dump();
}

}  // namespace
}  // namespace hub
