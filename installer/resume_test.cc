// Progress, cancel, resume and reuse of installer downloads, against a
// loopback HTTPS file host that speaks validators and ranges.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "installer/testing/test_files.h"
#include "installer/download.h"
#include "installer/partial_file.h"
#include "installer/sha256.h"
#include "installer/testing/https_server.h"
#include "installer/testing/served_file.h"
#include "installer/testing/test_pki.h"

namespace hub {
namespace {
namespace fs = std::filesystem;
using testing::entries;
using testing::make_temp_dir;
using testing::read_file;
using testing::installer_bytes;
using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::ServedFile;

// The final name of the installer in the download folder, and the two hidden names a cut download
// leaves beside it: the bytes kept so far and their resume record. The tests compare folder
// listings against these names.
constexpr char file_name[] = "Ostrel_v1.0.13_setup.pkg";
constexpr char partial_name[] = ".Ostrel_v1.0.13_setup.pkg.partial";
constexpr char record_name[] = ".Ostrel_v1.0.13_setup.pkg.partial.json";

// Each test gets a fresh temporary root with its own test PKI, and an HTTPS server serving `file_`
// under /files/. The download folder lies below the root, and the release's digest matches the
// served body, so a plain download succeeds unless a test changes something.
class ResumableDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("hub-resume-test-");
    fs::create_directory(root_ / "pki");
    const auto pki = testing::make_test_pki(root_ / "pki");
    server_ = std::make_unique<HttpsServer>(pki);
    // The route has to be mounted before `start`, because the server only takes routes registered
    // before it runs.
    file_.mount(server_->routes(), std::string("/files/") + file_name);
    server_->start();
    // None of these folders exist yet, so the first download has to create them.
    options_.download_dir = root_ / "Downloads" / "Zelvanor" / "Hub";
    // The client must trust the test CA, or every request fails its certificate check.
    options_.extra_ca_file = pki.ca_file;
    release_ = ProductRelease{"ostrel", "1.0.13", "macos-universal",
                              server_->url(std::string("/files/") + file_name), sha256_hex(file_.body()), "pkg"};
  }

  void TearDown() override {
    // A request that is held back in `send` waits for `release`, so releasing before the server is
    // destroyed lets its thread finish and be joined.
    file_.release();
    server_.reset();
    fs::remove_all(root_);
  }

  Outcome<DownloadResult> download(const DownloadControl& control = {}) {
    return download_installer(release_, std::nullopt, options_, control);
  }

  // A download cut off after `bytes`; what it leaves is kept for the next one.
  void cut_download(std::uint64_t bytes) {
    // The cut applies only to this one attempt. It is cleared again so that later downloads in the
    // same test receive the whole body.
    file_.cut_after(bytes);
    const auto cut = download();
    file_.cut_after(std::nullopt);
    ASSERT_FALSE(cut);
    ASSERT_EQ(cut.error, "request or response body error for url (" + release_.url + ")");
  }

  fs::path dir() const { return options_.download_dir; }

  fs::path root_;
  // The body is 2 MiB plus 123 bytes (2 097 275). Its length is therefore not a whole number of 16
  // KiB pieces, and the last piece is short.
  ServedFile file_{installer_bytes(2 * 1024 * 1024 + 123, 3)};
  std::unique_ptr<HttpsServer> server_;
  DownloadOptions options_;
  ProductRelease release_;
};

// With an interval of one hour, only the final progress event passes between `started` and
// `verifying`. With zero, every piece is reported.
TEST_F(ResumableDownload, ReportsProgressInOrderNoMoreOftenThanAsked) {
  const std::uint64_t size = file_.body().size();
  struct Case {
    std::chrono::milliseconds interval;
    bool few;  // at most the final progress event
  };
  for (const Case c : {Case{1h, true}, Case{0ms, false}}) {
    // The folder is cleared before each case, because a verified file left by the previous case
    // would be reused without any transfer.
    fs::remove_all(dir());
    std::vector<InstallerDownloadEvent> events;
    DownloadControl control;
    control.progress_interval = c.interval;
    control.on_event = [&](const InstallerDownloadEvent& e) { events.push_back(e); };
    const auto result = download(control);
    ASSERT_TRUE(result) << result.error;
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().stage, DownloadStage::started);
    EXPECT_EQ(events.front().progress.received_bytes, 0u);
    EXPECT_EQ(events.front().progress.total_bytes, size);
    EXPECT_EQ(events.back().stage, DownloadStage::verifying);
    // The event just before `verifying` must be a progress event reporting every byte received.
    const auto& last = events[events.size() - 2];
    EXPECT_EQ(last.stage, DownloadStage::progress);
    EXPECT_EQ(last.progress.received_bytes, size);
    std::uint64_t received = 0;
    // Every event between the first and the last must be a progress event, and `received_bytes`
    // must never go down.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].stage, DownloadStage::progress);
      EXPECT_GE(events[i].progress.received_bytes, received);
      received = events[i].progress.received_bytes;
    }
    // The file arrives in over a hundred pieces of 16 KiB.
    if (c.few) {
      // Three events means `started`, the single final progress event, and `verifying`.
      EXPECT_EQ(events.size(), 3u);
    } else {
      EXPECT_GT(events.size(), 10u);
    }
  }
}

TEST_F(ResumableDownload, CancelStopsAPausedTransferAndLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    ServedFile::Validators validators;
    std::set<std::string> while_paused;  // in the download folder
  };
  // With both validators the download keeps visible hidden files while it runs. Without them it
  // keeps nothing under any name.
  const Case cases[] = {
      {"resumable", {true, true}, {partial_name, record_name}},
      {"not resumable", {false, false}, {}},
  };
  for (const auto& c : cases) {
    file_.set_validators(c.validators);
    const auto before = entries(root_);
    // Holding the body back at half means the listing and the cancel both happen in the middle of
    // the transfer.
    file_.pause_after(file_.body().size() / 2);
    DownloadControl control;
    control.cancel = std::make_shared<CancelFlag>();
    std::promise<void> started;
    control.on_event = [&](const InstallerDownloadEvent& e) {
      if (e.stage == DownloadStage::started) started.set_value();
    };
    auto running = std::async(std::launch::async, [&] { return download(control); });
    // The test waits until the server is holding back and until the client has reported `started`.
    // The folder is then listed at a moment when the client has set up its files.
    file_.wait_until_paused();
    started.get_future().wait();
    // Nothing unchecked is ever under the installer's own name.
    EXPECT_EQ(entries(dir()), c.while_paused) << c.name;
    control.cancel->cancel();
    const auto result = running.get();  // returns while the server still holds back
    // The release comes only after the cancelled download has returned, which shows that
    // cancelling does not wait for more data.
    file_.release();
    EXPECT_EQ(result.error, "Download cancelled") << c.name;
    // The whole root must list as it did before the attempt, so the cancelled download removes the
    // hidden files it made.
    EXPECT_EQ(entries(root_), before) << c.name;
  }
}

TEST_F(ResumableDownload, BytesReachTheHiddenFileWhileTheServerHoldsBack) {
  // A Hub killed while the server is slow must find what it received on disk:
  // the part received so far is written without waiting for a full block.
  const std::uint64_t sent = 300 * 1024;  // well under one block of the body pipeline
  // The server sends 300 KiB and then stops sending until it is released.
  file_.pause_after(sent);
  DownloadControl control;
  control.cancel = std::make_shared<CancelFlag>();
  auto running = std::async(std::launch::async, [&] { return download(control); });
  file_.wait_until_paused();
  // The test polls for up to 10 s until the hidden file holds exactly the bytes that were sent.
  // This shows they reach the disk while the transfer is stalled.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  while (fs::file_size(dir() / partial_name, ec) != sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(fs::file_size(dir() / partial_name, ec), sent);
  // Bytes that have not been checked never appear under the installer's own name.
  EXPECT_FALSE(fs::exists(dir() / file_name));
  control.cancel->cancel();
  running.get();
  // This test does not look at the result of the cancelled download, only at what was on disk
  // while it was stalled.
  file_.release();
}

TEST_F(ResumableDownload, ResumesACutDownloadWithOnlyTheMissingBytes) {
  const std::uint64_t size = file_.body().size();
  // The cut comes at size/2 = 1 048 637 bytes. `kept` is however much of that reached the disk,
  // which must be more than nothing.
  cut_download(size / 2);
  EXPECT_EQ(entries(dir()), (std::set<std::string>{partial_name, record_name}));
  const std::uint64_t kept = fs::file_size(dir() / partial_name);
  ASSERT_GT(kept, 0u);
  // The record ties the kept bytes to the expected digest and to the full size, so a later attempt
  // can tell whether it may continue them.
  const auto record = read_resume_record(read_file(dir() / record_name));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sha256, release_.sha256);
  EXPECT_EQ(record->total_bytes, size);

  // The server's body counter is cumulative, so the test takes a baseline here. For example, with
  // `kept` equal to 1 048 637, this attempt must send exactly 1 048 638 bytes.
  const std::uint64_t sent_before = file_.body_bytes_sent();
  std::vector<InstallerDownloadEvent> events;
  DownloadControl control;
  control.on_event = [&](const InstallerDownloadEvent& e) { events.push_back(e); };
  const auto result = download(control);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(file_.body_bytes_sent() - sent_before, size - kept);
  EXPECT_EQ(read_file(result.value->path), file_.body());
  EXPECT_EQ(result.value->size_bytes, size);
  EXPECT_EQ(entries(dir()), std::set<std::string>{file_name});
  // The last request must ask for the rest starting at `kept`, and its If-Range must carry the
  // ETag stored in the record.
  const auto asked = file_.range_requests().back();
  EXPECT_EQ(asked.first, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(asked.second, record->etag);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().stage, DownloadStage::started);
  // The `started` event of a resumed download already counts the kept bytes as received.
  EXPECT_EQ(events.front().progress.resumed_from, kept);
  EXPECT_EQ(events.front().progress.received_bytes, kept);
  EXPECT_EQ(events.front().progress.total_bytes, size);
}

TEST_F(ResumableDownload, StartsOverWhenTheKeptBytesCannotBeContinued) {
  // The changed body has a different seed and is 1000 bytes longer, so it matches neither the old
  // digest nor the old size.
  const std::string changed = installer_bytes(file_.body().size() + 1000, 9);
  struct Case {
    const char* name;
    std::function<void()> change;  // what happened between the two attempts
    bool range_asked;
  };
  const Case cases[] = {
      // Same bytes uploaded again: the server's ETag and date are new, so it answers If-Range with the whole file.
      {"new validators", [&] { file_.replace(std::string(file_.body())); }, true},
      {"no ranges", [&] { file_.set_ranges(false); }, true},
      // Another release under the same name: the kept bytes belong to the old one.
      {"new release", [&] {
         // The release's digest changes with the body, so the stored record no longer matches. The
         // kept bytes are dropped before any range is asked for.
         file_.replace(changed);
         release_.sha256 = sha256_hex(changed);
       }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so the cut download leaves fresh hidden files for it.
    fs::remove_all(dir());
    cut_download(file_.body().size() / 2);
    c.change();
    const std::uint64_t sent_before = file_.body_bytes_sent();
    const auto result = download();
    ASSERT_TRUE(result) << c.name << ": " << result.error;
    // Starting over means every byte of the current body crosses the wire again.
    EXPECT_EQ(file_.body_bytes_sent() - sent_before, file_.body().size()) << c.name;
    EXPECT_EQ(read_file(result.value->path), file_.body()) << c.name;
    EXPECT_EQ(entries(dir()), std::set<std::string>{file_name}) << c.name;
    // An empty Range header in the last request shows that the client did not try to resume.
    EXPECT_EQ(!file_.range_requests().back().first.empty(), c.range_asked) << c.name;
    // Ranges are switched back on, because the second case turns them off for the cases that
    // follow.
    file_.set_ranges(true);
  }
}

TEST_F(ResumableDownload, KeepsNothingFromAServerWithoutValidators) {
  // The server sends no ETag and no Last-Modified, so there is nothing a later If-Range could rely
  // on.
  file_.set_validators({false, false});
  const auto before = entries(root_);
  cut_download(file_.body().size() / 2);
  // A cut download from such a server leaves the root as it was, with no hidden files.
  EXPECT_EQ(entries(root_), before);
  const auto result = download();
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(file_.range_requests().back().first, "");
  // Last-Modified alone is enough to resume on.
  fs::remove_all(dir());
  // Only Last-Modified is sent now, so the record holds an empty ETag and the date.
  file_.set_validators({false, true});
  cut_download(file_.body().size() / 2);
  EXPECT_EQ(entries(dir()), (std::set<std::string>{partial_name, record_name}));
  const auto record = read_resume_record(read_file(dir() / record_name));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->etag, "");
  ASSERT_TRUE(download());
  EXPECT_FALSE(file_.range_requests().back().first.empty());
  // The date is used as the If-Range value when there is no ETag.
  EXPECT_EQ(file_.range_requests().back().second, record->last_modified);
}

TEST_F(ResumableDownload, ADigestMismatchDropsTheKeptBytes) {
  // A digest of 64 'a' digits cannot match the body, so the download fails at verification.
  release_.sha256 = std::string(64, 'a');
  const auto before = entries(root_);
  const auto result = download();
  EXPECT_EQ(result.error, "Checksum mismatch for ostrel 1.0.13. Expected " + std::string(64, 'a') + ", got " +
                              sha256_hex(file_.body()));
  // A failed check leaves nothing behind, not even the download folder's contents.
  EXPECT_EQ(entries(root_), before);

  // Kept bytes that were spoilt on disk: the whole file is fetched again.
  release_.sha256 = sha256_hex(file_.body());
  cut_download(file_.body().size() / 2);
  {
    // One byte of the kept data is overwritten in place. The kept data then no longer matches the
    // digest once the download completes.
    std::fstream spoil(dir() / partial_name, std::ios::in | std::ios::out | std::ios::binary);
    spoil.seekp(100);
    spoil.put('\x7f');
  }
  // The download still produces the right bytes, and no hidden files remain afterwards.
  const auto again = download();
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(read_file(again.value->path), file_.body());
  EXPECT_EQ(entries(dir()), std::set<std::string>{file_name});
}

TEST_F(ResumableDownload, ReusesAVerifiedFileWithoutAnyRequest) {
  struct Case {
    const char* name;
    std::string on_disk;
    int requests;
  };
  // A file of the right size with the wrong bytes is fetched again, as is one that is a byte
  // short. Only a file that matches the digest is kept without a request.
  const Case cases[] = {
      {"verified", file_.body(), 0},
      {"other bytes", installer_bytes(file_.body().size(), 4), 1},
      {"shorter", file_.body().substr(1), 1},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir());
    // A file is written straight under the final name before the download starts.
    std::ofstream(dir() / file_name, std::ios::binary) << c.on_disk;
    const int requests_before = file_.requests();
    std::vector<DownloadStage> stages;
    DownloadControl control;
    control.on_event = [&](const InstallerDownloadEvent& e) { stages.push_back(e.stage); };
    const auto result = download(control);
    ASSERT_TRUE(result) << c.name << ": " << result.error;
    EXPECT_EQ(file_.requests() - requests_before, c.requests) << c.name;
    EXPECT_EQ(result.value->path, (dir() / file_name).string());
    EXPECT_EQ(result.value->size_bytes, file_.body().size());
    // Whatever was there before, the file under the final name ends up holding the served body.
    EXPECT_EQ(read_file(dir() / file_name), file_.body()) << c.name;
    if (c.requests == 0) {
      // A reused file produces exactly one event, `reused`, and no progress.
      EXPECT_EQ(stages, std::vector<DownloadStage>{DownloadStage::reused}) << c.name;
    }
  }
}

TEST_F(ResumableDownload, ASecondDownloadOfTheSameFileFailsWhileTheFirstRuns) {
  // The first download is held at half, so it is still running when the second one starts.
  file_.pause_after(file_.body().size() / 2);
  std::promise<void> started;
  DownloadControl control;
  control.on_event = [&](const InstallerDownloadEvent& e) {
    if (e.stage == DownloadStage::started) started.set_value();
  };
  auto first = std::async(std::launch::async, [&] { return download(control); });
  file_.wait_until_paused();
  started.get_future().wait();
  // The second download of the same file fails at once instead of waiting for the first.
  const auto second = download();
  EXPECT_EQ(second.error, "Another download of Ostrel_v1.0.13_setup.pkg is already running");
  file_.release();
  const auto result = first.get();
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(read_file(result.value->path), file_.body());
  // The first download completes normally and leaves only the final name.
  EXPECT_EQ(entries(dir()), std::set<std::string>{file_name});
}

// A record written and read back keeps every field. `if_range` prefers a strong ETag, falls back
// to the date when the ETag is weak, and gives an empty value when neither can be used.
TEST(ResumeRecord, ReadsOnlyWhatItWrites) {
  const ResumeRecord record{"\"abc\"", "Mon, 10 Nov 2025 10:00:00 GMT", std::string(64, 'f'), 12345};
  const auto back = read_resume_record(write_resume_record(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->etag, record.etag);
  EXPECT_EQ(back->last_modified, record.last_modified);
  EXPECT_EQ(back->sha256, record.sha256);
  EXPECT_EQ(back->total_bytes, 12345u);
  EXPECT_EQ(back->if_range(), "\"abc\"");
  // A weak ETag may not be used for If-Range; the date is then.
  EXPECT_EQ((ResumeRecord{"W/\"abc\"", "Mon, 10 Nov 2025 10:00:00 GMT", "x", {}}.if_range()),
            "Mon, 10 Nov 2025 10:00:00 GMT");
  EXPECT_EQ((ResumeRecord{"W/\"abc\"", "", "x", {}}.if_range()), "");
  // The reader rejects empty text, a non-object, a missing or empty digest, a negative total, an
  // ETag that is not a string, and unterminated JSON.
  for (const char* text : {"", "[]", "{}", R"({"sha256":""})", R"({"sha256":"x","totalBytes":-1})",
                           R"({"sha256":"x","etag":5})", "{\"sha256\":\"x\""}) {
    EXPECT_FALSE(read_resume_record(text)) << text;
  }
}

}  // namespace
}  // namespace hub
