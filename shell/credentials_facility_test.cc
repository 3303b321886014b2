/*
 * Tests drive the credential handler with an in-memory store and two deques standing in for the
 * worker pool and the main thread. Queued tasks run only when a test drains them, so each test can
 * tell a refusal sent inline from a reply sent later. The tests cover the set, get and delete
 * round trip, refusals that never reach the store, store failures and exceptions, and calls
 * reaching the store in the order they were sent.
 */
#include "shell/credentials_facility.h"

#include <deque>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

// An in-memory store that can be told to fail, and records what it was asked.
struct MemoryStore final : CredentialStore {
  // `std::less<>` lets `find` take the `string_view` entry without building a `std::string`.
  std::map<std::string, std::string, std::less<>> entries;
  // When set, read, write and remove return this text as their failure instead of touching
  // `entries`.
  std::optional<std::string> failure;
  // Only read and write check this; remove never throws.
  bool throws = false;
  // Operation names in the order the store received them; the ordering test compares this with
  // write, remove, read.
  std::vector<std::string> calls;

  Outcome<std::optional<std::string>> read(std::string_view entry) override {
    calls.push_back("read");
    if (throws) throw std::runtime_error("out of memory");
    if (failure) return Outcome<std::optional<std::string>>::fail(*failure);
    auto it = entries.find(entry);
    // An absent entry is a successful read of nullopt, which the facility answers as JSON null.
    return Outcome<std::optional<std::string>>::ok(it == entries.end() ? std::nullopt
                                                                        : std::optional<std::string>(it->second));
  }
  std::optional<std::string> write(std::string_view entry, std::string_view secret) override {
    calls.push_back("write");
    if (throws) throw std::runtime_error("out of memory");
    if (failure) return failure;
    entries.insert_or_assign(std::string(entry), std::string(secret));
    return std::nullopt;
  }
  std::optional<std::string> remove(std::string_view entry) override {
    calls.push_back("remove");
    if (failure) return failure;
    entries.erase(std::string(entry));
    return std::nullopt;
  }
};

// Worker and main thread are queues the test drains, so it sees when each
// reply is sent.
struct Facility : ::testing::Test {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // `run_on_worker` and `run_on_main` append here; nothing runs until `drain`.
  std::deque<Task> worker, main;
  std::vector<std::string> reported;
  std::vector<Reply> replies;
  FacilityHandler handler = make_credentials_facility(
      store, DispatchSeams{[this](Task t) { worker.push_back(std::move(t)); },
                           [this](Task t) { main.push_back(std::move(t)); }},
      [this](std::string_view line) { reported.emplace_back(line); });

  void send(std::string_view command, const json& args) {
    handler(command, args, [this](Reply r) { replies.push_back(std::move(r)); });
  }
  void drain() {
    while (!worker.empty() || !main.empty()) {
      // Worker tasks run first; main tasks run only once the worker queue is empty. Replies a
      // worker task posts to main are picked up by the same loop.
      auto& queue = worker.empty() ? main : worker;
      Task t = std::move(queue.front());
      queue.pop_front();
      t();
    }
  }
  // Sends one call, runs it to the end and expects exactly one reply; it returns an empty `Reply`
  // when none came, so the test fails its expectations instead of reading past the end.
  Reply call(std::string_view command, const json& args) {
    replies.clear();
    send(command, args);
    drain();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{} : replies.back();
  }
};

const std::string entry(session_entry);

TEST_F(Facility, StoresReadsAndRemovesTheSessionOffTheMainThread) {
  send("plugin:credentials|set", {{"entry", entry}, {"secret", R"({"accessToken":"t"})"}});
  // Set must only queue work: no reply exists until the worker task has run.
  EXPECT_TRUE(replies.empty()) << "the store is not touched inline";
  ASSERT_EQ(worker.size(), 1u);
  drain();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, "null");

  Reply got = call("plugin:credentials|get", {{"entry", entry}});
  EXPECT_TRUE(got.ok);
  // The reply is a JSON string whose content is the stored text, so one parse gives back exactly
  // the text that was set.
  EXPECT_EQ(json::parse(got.json), R"({"accessToken":"t"})");

  EXPECT_EQ(call("plugin:credentials|delete", {{"entry", entry}}).json, "null");
  // Removing an entry that is already gone still succeeds with null.
  EXPECT_EQ(call("plugin:credentials|delete", {{"entry", entry}}).json, "null") << "a missing entry is fine";
  Reply gone = call("plugin:credentials|get", {{"entry", entry}});
  EXPECT_TRUE(gone.ok);
  EXPECT_EQ(gone.json, "null");
  // Nothing is reported because every read reached the store; `report` only hears about failed or
  // thrown reads.
  EXPECT_TRUE(reported.empty());
}

TEST_F(Facility, RefusesOtherEntriesAndUnreadableArgumentsBeforeTouchingTheStore) {
  const struct {
    std::string command;
    json args;
    std::string message;
  } cases[] = {
      {"plugin:credentials|get", {{"entry", "login"}},
       R"(credential entry "login" is not available: only "zv-software-center-session" may be used)"},
      {"plugin:credentials|set", {{"entry", "zv-software-center-session "}, {"secret", "s"}},
       R"(credential entry "zv-software-center-session " is not available: only "zv-software-center-session" may be used)"},
      {"plugin:credentials|delete", json::object(),
       "invalid args `entry` for command `plugin:credentials|delete`: missing required key `entry`"},
      {"plugin:credentials|get", {{"entry", 7}},
       "invalid args `entry` for command `plugin:credentials|get`: invalid type, expected a string"},
      {"plugin:credentials|get", json::array({entry}),
       "invalid args `entry` for command `plugin:credentials|get`: missing required key `entry`"},
      {"plugin:credentials|set", {{"entry", entry}},
       "invalid args `secret` for command `plugin:credentials|set`: missing required key `secret`"},
      {"plugin:credentials|set", {{"entry", entry}, {"secret", nullptr}},
       "invalid args `secret` for command `plugin:credentials|set`: invalid type, expected a string"},
      {"plugin:credentials|list", {{"entry", entry}}, "command plugin:credentials|list not found"},
  };
  for (const auto& c : cases) {
    replies.clear();
    send(c.command, c.args);
    // Each refusal must already be in `replies` when `send` returns, before any drain.
    ASSERT_EQ(replies.size(), 1u) << c.command << " " << c.args.dump() << ": refused inline";
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(json::parse(replies[0].json), c.message) << c.args.dump();
  }
  EXPECT_TRUE(worker.empty());
  // An empty call log shows that every refusal was decided before the store was used.
  EXPECT_TRUE(store->calls.empty());
}

TEST_F(Facility, AStoreThatCannotBeUsedReadsAsNoSessionAndRefusesToStore) {
  // The entry is present, but `failure` makes read fail before it looks, so the get must still
  // answer null.
  store->entries[entry] = "secret-token-text";
  store->failure = "the Secret Service cannot be used: no bus";
  Reply got = call("plugin:credentials|get", {{"entry", entry}});
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, "null");
  ASSERT_EQ(reported.size(), 1u);
  // The store's reason goes to `report` with the "No stored session: " prefix, while the page only
  // sees null.
  EXPECT_EQ(reported[0], "No stored session: the Secret Service cannot be used: no bus");

  Reply set = call("plugin:credentials|set", {{"entry", entry}, {"secret", "secret-token-text"}});
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(json::parse(set.json),
            "The session could not be kept in the credential store: the Secret Service cannot be used: no bus");
  Reply removed = call("plugin:credentials|delete", {{"entry", entry}});
  EXPECT_FALSE(removed.ok);
  EXPECT_EQ(json::parse(removed.json), "The stored session could not be removed from the credential store: "
                                       "the Secret Service cannot be used: no bus");

  store->failure.reset();
  store->throws = true;
  // A thrown read also answers null rather than a failure.
  EXPECT_EQ(call("plugin:credentials|get", {{"entry", entry}}).json, "null");
  Reply thrown = call("plugin:credentials|set", {{"entry", entry}, {"secret", "secret-token-text"}});
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(json::parse(thrown.json), "The credential store failed: out of memory");
  // Every reported line is checked for the stored secret text, which must never appear in it.
  for (const auto& line : reported) EXPECT_EQ(line.find("secret-token-text"), std::string::npos) << line;
}

TEST_F(Facility, CallsReachTheStoreInTheOrderTheyArrived) {
  // A sign-out sent right after a sign-in must not be overtaken by it, even on
  // a pool of several threads: one worker task runs them in turn.
  send("plugin:credentials|set", {{"entry", entry}, {"secret", "a"}});
  send("plugin:credentials|delete", {{"entry", entry}});
  send("plugin:credentials|get", {{"entry", entry}});
  // The test expects all three calls to share one worker task, which then reaches the store in the
  // order the calls were sent.
  EXPECT_EQ(worker.size(), 1u);
  drain();
  EXPECT_EQ(store->calls, (std::vector<std::string>{"write", "remove", "read"}));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2].json, "null");

  send("plugin:credentials|get", {{"entry", entry}});
  // Once the earlier task has run dry, the next call queues a fresh worker task.
  EXPECT_EQ(worker.size(), 1u) << "a new call after the queue ran dry starts a new worker task";
  drain();
}

}  // namespace
}  // namespace hub
