/*
 * Runs the updater end to end against a loopback HTTPS server whose certificate comes from a test
 * CA. Each test gets a fresh fixture. SetUp serves a feed, a good archive, a cut-short archive and
 * a stalled one; it points the config at the feed, adds the CA as extra trust, and installs an old
 * fake program at program_path. Tests call check_for_update, download_update and
 * install_verified_update in that order. Between calls they change the config, the offer's URL or
 * its signature to reach each failure.
 */
#include "updater/self_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "installer/testing/https_server.h"
#include "updater/minisign_signer.h"
#include "updater/test_archive.h"
#include "updater/test_files.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hub::testing::fake_program;
using hub::testing::make_tar_gz;
using hub::testing::read_file;
using hub::testing::write_file;

// A feed and its archives on a real loopback HTTPS server, and a temporary
// installation of the running version.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = hub::testing::make_test_pki(dir_.path());
    server_ = std::make_unique<hub::testing::HttpsServer>(pki_);
    auto& routes = server_->routes();
    // The feed is rebuilt on every request, so it always names archive_path_ and signature_ as
    // they stand at that moment.
    routes.Get("/hub/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Lets a test make the feed answer 204 with no body, which check_for_update reports as no
      // offer.
      if (feed_status_ == 204) {
        res.status = 204;
        return;
      }
      res.set_content(feed_text(), "application/json");
    });
    routes.Get("/hub/hub.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/gzip");
    });
    routes.Get("/hub/truncated.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // Announces the full length but sends only the first half. For example, with a 400000-byte
      // archive the writes stop at offset 200000, and the false return ends the body 200000 bytes
      // short of the announced length.
      res.set_content_provider(archive_.size(), "application/gzip",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= archive_.size() / 2) return false;  // ends short of the promise
                                 sink.write(archive_.data() + offset, std::min(length, archive_.size() / 2 - offset));
                                 return true;
                               });
    });
    routes.Get("/hub/stalled.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // Sends 1000 bytes, then holds the request open by polling stopping_ every 5 ms; the loop
      // ends only when TearDown sets the flag.
      res.set_content_provider(archive_.size(), "application/gzip",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(archive_.data(), 1000);
                                 // Sends nothing more until the test ends.
                                 while (!stopping_) std::this_thread::sleep_for(5ms);
                                 return false;
                               });
    });
    server_->start();

    config_.endpoint = server_->url("/hub/latest.json");
    // The key is configured as base64 of the whole public key file, one of the forms
    // parse_public_key accepts.
    config_.pubkey = minisign::base64_encode(minisign::public_key_file(key_));
    config_.current_version = "0.1.9";
    // Matches the only platform entry the feed lists.
    config_.platform = "macos-universal";
    config_.extra_ca_file = pki_.ca_file;
    config_.program_path = dir_ / "zelvanor-hub";
    config_.program_name = "zelvanor-hub";
    write_file(config_.program_path, old_program_);
    // Made executable like a real installation, before any update replaces it.
    fs::permissions(config_.program_path, fs::perms(0755));
  }
  void TearDown() override {
    // Set before the server is destroyed, so a stalled handler that is still looping can return
    // and the server can stop.
    stopping_ = true;
    server_.reset();
  }

  std::string feed_text() const {
    return nlohmann::json{{"version", "0.2.0"},
                          {"notes", "New things"},
                          {"pub_date", "2026-12-15T09:00:00Z"},
                          {"platforms",
                           {{"macos-universal",
                             {{"url", server_->url(archive_path_)}, {"signature", minisign::base64_encode(signature_)}}}}}}
        .dump();
  }

  UpdateOffer checked() {
    auto offer = check_for_update(config_, 5000ms);
    // EXPECT rather than ASSERT because the helper returns a value; a failed check yields an empty
    // offer, so the test fails further on.
    EXPECT_TRUE(offer && *offer.value) << offer.error;
    return offer && *offer.value ? **offer.value : UpdateOffer{};
  }

  hub::testing::TempDir dir_;
  hub::testing::TestPki pki_;
  std::unique_ptr<hub::testing::HttpsServer> server_;
  std::atomic<bool> stopping_{false};
  minisign::KeyPair key_ = minisign::generate_key_pair();
  std::string new_program_ = fake_program("0.2.0");
  std::string old_program_ = fake_program("0.1.9");
  // 300000 zero bytes after the gzip stream make the body far longer than the program, so the
  // download is reported in several progress pieces; the signature covers the padded bytes.
  std::string archive_ = make_tar_gz({{"zelvanor-hub", new_program_}}) + std::string(300000, '\0');
  // Members initialize in declaration order: key_, the programs and archive_ all come before
  // signature_, which signs archive_ with key_.
  std::string signature_ = minisign::sign(key_, archive_, "zelvanor-hub 0.2.0");
  std::string archive_path_ = "/hub/hub.tar.gz";
  int feed_status_ = 200;
  UpdaterConfig config_;
};

TEST_F(SelfUpdate, ChecksDownloadsVerifiesAndInstalls) {
  const UpdateOffer offer = checked();
  EXPECT_EQ(offer.version, "0.2.0");
  EXPECT_EQ(offer.current_version, "0.1.9");
  EXPECT_EQ(offer.notes, "New things");

  std::vector<DownloadEvent> events;
  auto bytes = download_update(config_, offer, 5000ms, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(bytes) << bytes.error;
  EXPECT_EQ(*bytes.value, archive_);

  // Started with the announced length, then pieces adding up to it, then Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, archive_.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::finished);
  std::uint64_t total = 0;
  // Skips the Started and Finished events at the ends. Every piece except the last must be at
  // least progress_piece_bytes, and all pieces together must add up to the archive length.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::progress);
    if (i + 2 < events.size()) {
      EXPECT_GE(events[i].chunk_length, progress_piece_bytes);
    }
    total += events[i].chunk_length;
  }
  EXPECT_EQ(total, archive_.size());

  // The downloaded bytes, not archive_, are what get verified and installed.
  ASSERT_EQ(install_verified_update(config_, offer, *bytes.value), std::nullopt);
  EXPECT_EQ(read_file(config_.program_path), new_program_);
}

TEST_F(SelfUpdate, NothingNewerOrNoContentAnswersNone) {
  config_.current_version = "0.2.0";
  auto same = check_for_update(config_, 5000ms);
  ASSERT_TRUE(same) << same.error;
  EXPECT_FALSE(*same.value);
  config_.current_version = "0.1.9";
  feed_status_ = 204;
  auto none = check_for_update(config_, 5000ms);
  ASSERT_TRUE(none) << none.error;
  EXPECT_FALSE(*none.value);
}

TEST_F(SelfUpdate, BadSignaturesInstallNothing) {
  const UpdateOffer offer = checked();
  std::string tampered = archive_;
  // Flipping one bit keeps the length but breaks the signature.
  tampered[10] ^= 1;
  const minisign::KeyPair other = minisign::generate_key_pair();
  const struct {
    const char* name;
    std::string archive;
    std::string signature;
    const char* error;
  } cases[] = {
      {"tampered archive", tampered, signature_, "the update's signature does not match the downloaded archive"},
      {"another key", archive_, minisign::sign(other, archive_, "x"), "the update is signed with another key"},
      {"no signature", archive_, "", "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    // Each case copies the good offer and swaps only its signature; afterwards the program file
    // must still hold the old bytes.
    UpdateOffer bad = offer;
    bad.signature = c.signature;
    auto error = install_verified_update(config_, bad, c.archive);
    ASSERT_TRUE(error) << c.name;
    EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
    EXPECT_EQ(read_file(config_.program_path), old_program_) << c.name;
  }
  config_.pubkey.clear();
  // With the key cleared, even a good archive and signature install nothing.
  EXPECT_EQ(install_verified_update(config_, offer, archive_),
            "Hub updates are not configured in this build (no update key)");
}

TEST_F(SelfUpdate, BrokenAndStalledDownloadsFail) {
  UpdateOffer offer = checked();
  offer.url = server_->url("/hub/truncated.tar.gz");
  std::vector<DownloadEvent> events;
  auto truncated = download_update(config_, offer, 5000ms, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_FALSE(truncated);
  // The server ends the body early, so the client reports a body error for the URL.
  EXPECT_EQ(truncated.error, "the update could not be downloaded: request or response body error for url (" +
                                 offer.url + ")");
  ASSERT_FALSE(events.empty());
  // Progress was reported before the cut, but Finished never was.
  EXPECT_NE(events.back().kind, DownloadEvent::Kind::finished);

  offer.url = server_->url("/hub/stalled.tar.gz");
  // 300 ms is far shorter than the stall, which lasts until TearDown, so the time-out has to fire.
  auto stalled = download_update(config_, offer, 300ms, [](const DownloadEvent&) {});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error, "the update could not be downloaded: operation timed out after 300 ms for url (" +
                               offer.url + ")");

  offer.url = server_->url("/hub/missing.tar.gz");
  // No route serves this path, so the server answers 404.
  auto missing = download_update(config_, offer, 5000ms, [](const DownloadEvent&) {});
  EXPECT_EQ(missing.error, "the update could not be downloaded: HTTP status client error (404 Not Found) for url (" +
                               offer.url + ")");
}

TEST_F(SelfUpdate, TheFeedMustBeReachableAndTrusted) {
  // A plain HTTP address is refused with an error about the address scheme.
  config_.endpoint = "http://127.0.0.1:1/hub/latest.json";
  EXPECT_EQ(check_for_update(config_, 1000ms).error,
            "the update feed's address is not an HTTPS address: http://127.0.0.1:1/hub/latest.json");
  config_.endpoint = server_->url("/hub/latest.json");
  // Without the test CA the server's certificate cannot be verified, so sending the request fails.
  config_.extra_ca_file.reset();  // the test CA is not trusted any more
  auto untrusted = check_for_update(config_, 5000ms);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error.starts_with("the update feed could not be fetched: error sending request"))
      << untrusted.error;
}

}  // namespace
}  // namespace hub
