/*
 * Exercises Host against FakeWindow, which records every evaluated script and queues posted tasks
 * until the test thread runs them. The fixture's command set records the inline commands it runs
 * in ran, and its download either fails at once or, with hold_download set, stays running until
 * its stop request fires. call() sends a page message with token "abc", callback 1 and error 2,
 * and tests compare the window's scripts with delivery_script output for those ids. Streaming and
 * cancelling tests drive the worker pool and the window's queue in turn with
 * wait_until_download_runs and run_posted.
 */
#include "shell/host.h"

#include "shell/bridge.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace hub {
namespace {

class FakeWindow final : public WebviewWindow {
 public:
  std::optional<std::string> open(const WebviewOptions&) override { return std::nullopt; }
  void run() override {}
  void close() override { closed = true; }
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  // post takes the mutex because tasks are posted from the worker pool's threads while the test
  // thread may be waiting in run_posted.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
    wake.notify_all();
  }
  // Runs posted tasks on this (the "main") thread, waiting for at least one.
  void run_posted() {
    std::unique_lock lock(mutex);
    // The ASSERT returns from run_posted after ten seconds with nothing posted, so a hung test
    // fails instead of blocking.
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return !posted.empty(); }));
    auto tasks = std::move(posted);
    posted.clear();
    // The lock is released before the tasks run, so a task that posts again does not deadlock; its
    // new tasks wait for the next run_posted.
    lock.unlock();
    for (auto& t : tasks) t();
  }

  std::vector<std::string> scripts;
  bool closed = false;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::function<void()>> posted;
};

std::string brotli(const std::string& data) {
  // The buffer is sized to the encoder's worst case plus a margin and then cut to the size the
  // encoder reports.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

struct HostFixture : ::testing::Test {
  // The asset is stored brotli-encoded, so serving it exercises decoding;
  // ServesOnlyTheAppsSchemeAndHost expects the plain markup back.
  std::string page = brotli("<div id=root></div>");
  std::vector<AssetEntry> entries{{"/index.html", reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                                   AssetEncoding::brotli}};
  AssetTable table{entries};
  AppContext context{main_window, PackageInfo{}, &table, "", PermissionSet::built_in(), {}};
  WorkerPool pool{2};  // two downloads may be held at once
  FakeWindow window;
  std::unique_ptr<Host> host;
  std::vector<std::string> ran;  // the inline commands that ran
  bool hold_download = false;
  std::mutex download_mutex;
  std::condition_variable download_changed;
  bool download_running = false;
  std::vector<std::shared_ptr<StopRequest>> stops;  // of the held downloads

  void wait_until_download_runs() {
    // The flag is reset after each wait, so a second wait needs a second download to start.
    std::unique_lock lock(download_mutex);
    ASSERT_TRUE(download_changed.wait_for(lock, std::chrono::seconds(10), [&] { return download_running; }));
    download_running = false;
  }

  void SetUp() override {
    CommandSet commands;
    commands.scan_installed_products = [this](const std::vector<Product>& products) {
      std::vector<InstalledProduct> out;
      for (const auto& p : products) out.push_back(InstalledProduct{p.id, false, {}, {}, {}, {}});
      ran.push_back("scan");
      return out;
    };
    commands.download_installer = [this](const ProductRelease&, const std::optional<std::string>&,
                                         const DownloadHooks& hooks) {
      // Every download first emits a "started" event with 10 total bytes, which streaming tests
      // expect as channel message index 0.
      if (hooks.on_event) hooks.on_event(InstallerEvent{"started", 0, 10, 0});
      if (hold_download) {
        // Runs until the page stops it (or the test lets it go).
        std::promise<void> stopped;
        auto done = stopped.get_future();
        // The stop request resolves the local promise; the download then ends as cancelled and its
        // reply and channel end follow.
        hooks.stop->on_request([&] { stopped.set_value(); });
        {
          std::lock_guard lock(download_mutex);
          download_running = true;
          stops.push_back(hooks.stop);
        }
        download_changed.notify_all();
        done.wait();
        return Outcome<DownloadResult>::fail("Download cancelled");
      }
      // Without hold_download the download fails at once with this message, which the tests expect
      // on error id 2.
      return Outcome<DownloadResult>::fail("error sending request for url (https://x/a.pkg)");
    };
    commands.launch_installer = [this](const std::string& path) {
      ran.push_back("launch " + path);
      return std::optional<std::string>{};
    };
    commands.open_external_url = [this](const std::string& url) {
      ran.push_back("open " + url);
      return std::optional<std::string>{};
    };
    // No debug log is passed, and dev_server is false, so only the app's own origin counts as an
    // app page.
    host = std::make_unique<Host>(context, std::move(commands), pool, nullptr, false);
    host->attach(window);
  }

  void call(std::string_view cmd, std::string_view payload = "{}", std::string_view page_url =
                                                                    "zelvanor://localhost/index.html") {
    // The payload is spliced in unchanged, so tests can send deep, malformed or surrogate-escaped
    // JSON exactly as a page could.
    host->page_message(R"({"token":"abc","cmd":")" + std::string(cmd) + R"(","callback":1,"error":2,"payload":)" +
                           std::string(payload) + "}",
                       page_url);
  }
};

TEST_F(HostFixture, AnswersTheCallingPageWithItsTokenAndCallback) {
  call("get_platform");
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(window.scripts[0], delivery_script("abc", 1, "\"macos-universal\""));
  // An unknown command is answered on the error id, 2, instead of the callback id.
  call("no_such_command");
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 2, "\"command no_such_command not found\""));
}

TEST_F(HostFixture, IgnoresCallsFromPagesOutsideTheAppsOrigin) {
  call("get_platform", "{}", "https://example.com/");
  // A host that merely begins with "localhost" is another origin and is ignored too.
  call("get_platform", "{}", "zelvanor://localhost.example.com/");
  EXPECT_TRUE(window.scripts.empty());
}

TEST_F(HostFixture, DropsAReplyWhoseCallingPageIsGone) {
  call("download_installer",
       R"({"release":{"productId":"p","version":"1","platform":"macos-universal","url":"https://x/a.pkg","sha256":"00","installerKind":"pkg"}})");
  // The first download fails on a pool thread after this page change, so when its posted reply
  // runs it finds a newer generation and delivers nothing.
  host->page_changed();  // navigation while the download runs
  window.run_posted();
  EXPECT_TRUE(window.scripts.empty());

  // The second call belongs to the current page, so its answer, refused for the missing field, is
  // delivered.
  call("download_installer", R"({"release":{}})");
  window.run_posted();
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_NE(window.scripts[0].find("missing field `productId`"), std::string::npos) << window.scripts[0];
}

const std::string a_release =
    R"("release":{"productId":"p","version":"1","platform":"macos-universal","url":"https://x/a.pkg","sha256":"00","installerKind":"pkg"})";

TEST_F(HostFixture, DownloadStreamsToTheCallingPagesChannelAndEndsItAfterTheReply) {
  call("download_installer", "{" + a_release + R"(,"onEvent":"__CHANNEL__:9"})");
  window.run_posted();
  while (window.scripts.size() < 3) window.run_posted();
  ASSERT_EQ(window.scripts.size(), 3u);
  EXPECT_EQ(window.scripts[0],
            delivery_script("abc", 9,
                            R"({"index":0,"message":{"event":"started","data":{"receivedBytes":0,"totalBytes":10,"resumedFrom":0}}})"));
  EXPECT_EQ(window.scripts[1], delivery_script("abc", 2, "\"error sending request for url (https://x/a.pkg)\""));
  // The channel ends only after the reply, with the next index, 1.
  EXPECT_EQ(window.scripts[2], delivery_script("abc", 9, R"({"index":1,"end":true})"));
  EXPECT_EQ(host->running_downloads()->size(), 0u) << "an ended download is forgotten";
}

TEST_F(HostFixture, APageStopsOnlyItsOwnRunningDownloads) {
  host->add_facility("installers", make_installers_facility(host->running_downloads(), {}));
  hold_download = true;
  call("download_installer", "{" + a_release + R"(,"onEvent":"__CHANNEL__:5"})");
  wait_until_download_runs();
  window.scripts.clear();

  // No download runs on channel 6, so cancel answers false on the callback id.
  call("plugin:installers|cancel", R"({"onEvent":6})");  // no download on that channel
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 1, "false"));

  // The old page's download still runs on its channel 5, but after this change the same id from
  // the new page does not reach it.
  host->page_changed();  // a new page, whose channel 5 is another one
  call("plugin:installers|cancel", R"({"onEvent":5})");
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 1, "false"));
  EXPECT_EQ(host->running_downloads()->size(), 1u);

  // The new page starts its own download on channel 5 and stops it.
  call("download_installer", "{" + a_release + R"(,"onEvent":"__CHANNEL__:5"})");
  wait_until_download_runs();
  EXPECT_EQ(host->running_downloads()->size(), 2u);
  call("plugin:installers|cancel", R"({"onEvent":5})");
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 1, "true"));
  while (host->running_downloads()->size() > 1) window.run_posted();
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 5, R"({"index":1,"end":true})"));
  EXPECT_EQ(window.scripts[window.scripts.size() - 2], delivery_script("abc", 2, "\"Download cancelled\""));
  call("plugin:installers|cancel", R"({"onEvent":5})");
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 1, "false")) << "an ended download cannot be stopped";

  // The old page's download ran on; when it ends, nothing of its stream
  // reaches the new page.
  const auto before = window.scripts.size();
  {
    std::lock_guard lock(download_mutex);
    // The old page's download is stopped through the stop request it registered, the first held
    // one.
    stops.front()->request();
  }
  while (host->running_downloads()->size() > 0) window.run_posted();
  // Its reply and channel end carry the old generation, so nothing of them reaches the new page.
  EXPECT_EQ(window.scripts.size(), before);
}

TEST_F(HostFixture, FacilityCommands) {
  // The well-formed id 7 names no resource, so it fails with the table's own message.
  call("plugin:resources|close", R"({"rid":7})");
  EXPECT_EQ(window.scripts.back(), delivery_script("abc", 2, "\"resource id 7 is not valid\""));
  call("plugin:resources|close", "{}");
  EXPECT_NE(window.scripts.back().find("missing required key `rid`"), std::string::npos);
  // enable_updater was never called, so updater commands get the no self-update answer.
  call("plugin:updater|check", R"({"timeout":7000})");
  EXPECT_EQ(window.scripts.back(),
            delivery_script("abc", 2, "\"plugin:updater|check is not available: this build has no self-update facility\""));

  const auto answered = window.scripts.size();
  call("plugin:process|restart");
  // A restart answers nothing, sets restart_requested, and only posts the close, which runs when
  // the test runs the window's queue.
  EXPECT_EQ(window.scripts.size(), answered) << "a restart is never answered";
  EXPECT_TRUE(host->restart_requested());
  EXPECT_FALSE(window.closed) << "the window closes outside the message handler";
  window.run_posted();
  EXPECT_TRUE(window.closed);
}

// A call whose arguments nest far deeper than any record does, as a page
// could send: `levels` arrays inside the member `key` next to `args`.
std::string deeply_nested(std::string_view key, std::size_t levels, std::string_view args = "") {
  // For example, deeply_nested("url", 2) gives {"url":[[]]}, and with args
  // "\"path\":\"/tmp/a.pkg\"" it gives {"path":"/tmp/a.pkg","url":[[]]}.
  std::string payload = "{" + std::string(args) + (args.empty() ? "" : ",") + "\"" + std::string(key) + "\":";
  payload.append(levels, '[');
  payload.append(levels, ']');
  return payload + "}";
}

TEST_F(HostFixture, RefusesACallThatNestsTooDeepWithoutRunningIt) {
  const std::string release =
      R"("release":{"productId":"p","version":"1","platform":"macos-universal","url":"https://x/a.pkg","sha256":"00","installerKind":"pkg"})";
  struct Case {
    std::string cmd;
    std::string payload;
  };
  // Each case is refused whether the deep member is a known argument or an unknown one, and for
  // both inline commands and those that would run on the pool.
  const std::vector<Case> cases = {
      {"get_platform", deeply_nested("unknown", 100000)},
      {"scan_installed_products", deeply_nested("products", 100000)},
      {"download_installer", deeply_nested("downloadUrl", 100000, release)},
      {"download_installer", deeply_nested("unknown", 100000, release)},
      {"launch_installer", deeply_nested("unknown", 100000, R"("path":"/tmp/a.pkg")")},
      {"open_external_url", deeply_nested("url", 100000)},
      {"plugin:resources|close", deeply_nested("rid", 100000)},
      {"get_app_version", deeply_nested("unknown", max_call_depth - 1)},  // the envelope and the payload count too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.payload.substr(0, 60));
    window.scripts.clear();
    call(c.cmd, c.payload);
    // A refusal is delivered at once, without run_posted, and ran stays empty, so no command body
    // ran.
    ASSERT_EQ(window.scripts.size(), 1u) << "refused inline, before any command or task runs";
    EXPECT_EQ(window.scripts[0], delivery_script("abc", 2, nlohmann::json(too_deep_message(c.cmd)).dump()));
    EXPECT_TRUE(ran.empty());
  }

  // The deepest call that is still read is answered as usual.
  window.scripts.clear();
  // The envelope and payload objects add two levels to the arrays, so max_call_depth - 2 arrays
  // reach exactly max_call_depth and are read, while max_call_depth - 1 reach one more and are
  // refused.
  call("get_app_version", deeply_nested("unknown", max_call_depth - 2));
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(window.scripts[0], delivery_script("abc", 1, "\"0.1.9\""));
}

TEST_F(HostFixture, ReadsUnpairedSurrogatesAsReplacementCharacters) {
  // JSON.stringify writes a lone UTF-16 surrogate as an escape that strict
  // JSON readers refuse; the call is still answered, exactly once.
  call("get_platform\\ud800");
  ASSERT_EQ(window.scripts.size(), 1u);
  // The lone surrogate is read as U+FFFD, encoded EF BF BD, and the unknown command is named with
  // it.
  EXPECT_EQ(window.scripts[0], delivery_script("abc", 2, "\"command get_platform\xEF\xBF\xBD not found\""));

  // Only the first argument error is reported, so the surrogate in "name" does not change the
  // answer about "path".
  call("launch_installer", R"({"path":5,"name":"\udc00"})");
  ASSERT_EQ(window.scripts.size(), 2u);
  EXPECT_EQ(window.scripts[1],
            delivery_script("abc", 2,
                            "\"invalid args `path` for command `launch_installer`: invalid type: integer `5`, "
                            "expected a string\""));

  call("scan_installed_products", R"({"products":[{"id":"\ud800x\udfff","installTargets":[]}]})");
  ASSERT_EQ(window.scripts.size(), 3u);
  EXPECT_NE(window.scripts[2].find("\"productId\":\"\xEF\xBF\xBDx\xEF\xBF\xBD\""), std::string::npos)
      << window.scripts[2];

  // A valid surrogate pair becomes its four-byte character, and only the unpaired escape after it
  // becomes U+FFFD.
  call("open_external_url", R"({"url":"https://example.com/\ud83d\ude00\udc00"})");
  ASSERT_EQ(window.scripts.size(), 4u);
  EXPECT_EQ(window.scripts[3], delivery_script("abc", 1, "null"));
  EXPECT_EQ(ran.back(), "open https://example.com/\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST_F(HostFixture, ServesOnlyTheAppsSchemeAndHost) {
  // The query string does not change which asset is served, and the body comes back decoded with
  // its content type.
  auto page_response = host->scheme_request("zelvanor://localhost/?x=1");
  EXPECT_TRUE(page_response.found);
  EXPECT_EQ(page_response.body, "<div id=root></div>");
  EXPECT_EQ(page_response.content_type, "text/html");
  EXPECT_FALSE(host->scheme_request("zelvanor://elsewhere/index.html").found);
}

}  // namespace
}  // namespace hub
