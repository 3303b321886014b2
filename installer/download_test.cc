/*
 * Tests `download_installer` from end to end against a local HTTPS server whose certificate comes
 * from a test CA made in a temporary root. The fixture registers routes that serve the installer,
 * redirect, fail, stall, trickle or send chunks. Each test then calls `download()` with options
 * that point the download folder under that root. Tests check the message a failure returns and
 * which files and folders remain afterwards. Several tests also count the requests the server saw,
 * to show that some checks happen before any request.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "installer/testing/test_files.h"
#include "installer/download.h"
#include "installer/sha256.h"
#include "installer/testing/https_server.h"
#include "installer/testing/test_pki.h"

namespace hub {
namespace {
namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::entries;
using testing::read_file;
using testing::installer_bytes;
using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::make_test_pki;
using testing::TestPki;

// A loopback port that nothing listens on.
int free_port() {
  // Binding with `sin_port` left at zero lets the kernel choose a free port; `getsockname` reads
  // it back. Closing the socket at once leaves a port that nobody listens on, so a connection to
  // it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // `sin_port` is in network byte order, hence `ntohs`.
  return ntohs(address.sin_port);
}

// A loopback port that takes connections and never says a word: the kernel
// completes the handshake, nobody ever reads or answers.
class SilentServer {
 public:
  // With `listen` and no `accept`, the kernel still completes TCP handshakes for up to a backlog
  // of 16. The TLS handshake is never answered, so a download receives no bytes and can only end
  // through its stall limit.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the listening socket also drops the connections that were queued but never accepted.
  ~SilentServer() { ::close(fd_); }
  // The scheme is https so the address passes the HTTPS check and the request really reaches this
  // port.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Words that make the page give up on a download instead of trying again.
bool has_final_words(std::string message) {
  // Lowercases a copy so the phrases below match whatever the letter case. The `unsigned char`
  // parameter keeps `std::tolower` defined for bytes above 127.
  std::transform(message.begin(), message.end(), message.begin(), [](unsigned char c) { return std::tolower(c); });
  // The stall and too-large tests require that their messages contain none of these phrases.
  for (const char* words : {"checksum", "download limit", "download quota", "too many downloads",
                            "unsupported platform", "does not match this machine",
                            "requires the native desktop shell"}) {
    if (message.find(words) != std::string::npos) return true;
  }
  return false;
}

class DownloadInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything a test creates sits under this root: the PKI, the fake home folder and the
    // download folder. TearDown removes it.
    root_ = make_temp_dir("hub-installer-test-");
    fs::create_directory(root_ / "pki");
    pki_ = make_test_pki(root_ / "pki");
    // That is 3 × 1 MiB + 17 = 3145745 bytes: three full 1 MiB pipeline blocks and a 17-byte
    // remainder that only the final hand-over stores.
    body_ = installer_bytes(3 * 1024 * 1024 + 17, 1);  // several write blocks, not a whole one
    server_ = std::make_unique<HttpsServer>(pki_);
    auto& r = server_->routes();
    // Handlers run on server threads while the test thread reads `last_target_`, so the target is
    // written under `targets_mutex_`. `requests_` is atomic for the same reason.
    r.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      // The lambda reads `body_` through `this`, so a test that changes `body_` changes what later
      // requests receive.
      std::lock_guard lock(targets_mutex_);
      last_target_ = req.target;
      res.set_content(body_, "application/octet-stream");
    });
    // A zero-length body, for the empty-installer test.
    r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such installer", "text/plain");
    });
    r.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    // Status 418 with no body; the client's text for it is checked below.
    r.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    // "/hop/<n>" reaches the installer after n redirects.
    r.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // `/hop/n` redirects to `/hop/n-1` and `/hop/1` to the installer, so `/hop/n` takes n
      // redirects. For `/hop/11`, ten redirects reach `/hop/1`, the eleventh is refused, and so
      // the error names `/hop/1`.
      const int left = std::stoi(req.matches[1]);
      res.set_redirect(left <= 1 ? "/files/Ostrel_v1.0.13_setup.pkg" : "/hop/" + std::to_string(left - 1));
    });
    // Promises more bytes than it sends, then hangs up.
    r.Get("/short", [this](const httplib::Request&, httplib::Response& res) {
      // The declared length is the full body, but only the first 1 MiB is written. Returning false
      // at any later offset ends the response early, and the client reports a body error.
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(body_.data(), 1024 * 1024);
                                 return true;
                               });
    });
    // Sends the first part of the installer, then nothing until the test ends.
    r.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Sends 64 KiB, then blocks on the condition variable until
                                 // TearDown sets `stall_over_`. Returning false after that ends
                                 // the response.
                                 if (offset == 0) return sink.write(body_.data(), 64 * 1024);
                                 std::unique_lock lock(stall_mutex_);
                                 stall_released_.wait(lock, [this] { return stall_over_; });
                                 return false;
                               });
    });
    // The whole installer in small pieces with short pauses: slow, but never stalled.
    r.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // 40 KiB in 1024-byte pieces is 40 pieces with a 50 ms sleep before each, about two seconds
      // in all. No gap comes close to a one-second stall limit.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= trickle_body_.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         std::this_thread::sleep_for(50ms);
                                         const std::size_t piece = std::min<std::size_t>(1024, trickle_body_.size() - offset);
                                         return sink.write(trickle_body_.data() + offset, piece);
                                       });
    });
    // The installer without a Content-Length.
    r.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked response has no Content-Length. The 3145745 bytes go out as 48 pieces of 64 KiB
      // and one final piece of 17 bytes.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body_.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         const std::size_t piece = std::min<std::size_t>(64 * 1024, body_.size() - offset);
                                         return sink.write(body_.data() + offset, piece);
                                       });
    });
    server_->start();

    // Mirrors the real layout under the root, so tests can assert that `root_ / "home"` was never
    // created.
    options_.download_dir = root_ / "home" / "Downloads" / "Zelvanor" / "Hub";
    // Trusts the test CA, which signed the server's certificate.
    options_.extra_ca_file = pki_.ca_file;
    // The platform here must equal the options' default platform; the platform test shows that
    // value in its message. The digest is that of `body_` as first served.
    release_ = ProductRelease{"ostrel", "1.0.13", "macos-universal",
                              server_->url("/files/Ostrel_v1.0.13_setup.pkg"), sha256_hex(body_), "pkg"};
  }

  // Releases any `/stall` handler blocked on the condition variable first, so it can return before
  // the server is destroyed.
  void TearDown() override {
    {
      std::lock_guard lock(stall_mutex_);
      stall_over_ = true;
    }
    stall_released_.notify_all();
    server_.reset();
    fs::remove_all(root_);
  }

  // Passes a default `DownloadControl`: no events and no cancel flag.
  Outcome<DownloadResult> download(const std::optional<std::string>& download_url = std::nullopt) {
    return download_installer(release_, download_url, options_);
  }

  fs::path root_;
  TestPki pki_;
  std::string body_;
  std::unique_ptr<HttpsServer> server_;
  std::atomic<int> requests_{0};
  std::mutex targets_mutex_;
  std::string last_target_;  // the request target of the last installer fetched, as sent
  DownloadOptions options_;
  ProductRelease release_;
  std::string trickle_body_ = installer_bytes(40 * 1024, 5);
  std::mutex stall_mutex_;
  std::condition_variable stall_released_;
  bool stall_over_ = false;
};

// The JSON checks path, lower-case digest and size together. The folder listing shows that no
// staged or partial file was left next to the installer.
TEST_F(DownloadInstaller, StoresTheCheckedInstallerAndAnswersWhereItIs) {
  const auto result = download();
  ASSERT_TRUE(result) << result.error;
  const fs::path expected_path = options_.download_dir / "Ostrel_v1.0.13_setup.pkg";
  EXPECT_EQ(write_download_result(*result.value),
            "{\"path\":\"" + expected_path.string() + "\",\"sha256\":\"" + sha256_hex(body_) +
                "\",\"sizeBytes\":" + std::to_string(body_.size()) + "}");
  EXPECT_EQ(read_file(expected_path), body_);
  EXPECT_EQ(entries(options_.download_dir), std::set<std::string>{"Ostrel_v1.0.13_setup.pkg"});
}

TEST_F(DownloadInstaller, ChecksumMismatchWritesNothing) {
  // Sixty-four 'a' characters never equal the body's digest, so the download must fail at the
  // digest check.
  release_.sha256 = std::string(64, 'a');
  auto result = download();
  EXPECT_EQ(result.error, "Checksum mismatch for ostrel 1.0.13. Expected " + std::string(64, 'a') +
                              ", got " + sha256_hex(body_));
  EXPECT_FALSE(fs::exists(root_ / "home")) << "nothing may be created before the check";

  // An earlier good installer of the same name survives a bad download untouched.
  fs::create_directories(options_.download_dir);
  // This file's digest does not match, so it is not reused; a request is made, fails the check,
  // and the file stays unchanged.
  std::ofstream(options_.download_dir / "Ostrel_v1.0.13_setup.pkg") << "good installer";
  result = download();
  EXPECT_NE(result.error.find("Checksum mismatch"), std::string::npos);
  EXPECT_EQ(read_file(options_.download_dir / "Ostrel_v1.0.13_setup.pkg"), "good installer");
  EXPECT_EQ(entries(options_.download_dir), std::set<std::string>{"Ostrel_v1.0.13_setup.pkg"});
}

TEST_F(DownloadInstaller, ComparesTheDigestIgnoringLetterCaseButNothingElse) {
  // The expected digest is lowercased before comparing, so an upper-case release digest still
  // matches. The result reports the lowercased form.
  std::string upper = sha256_hex(body_);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  release_.sha256 = upper;
  auto result = download();
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.value->sha256, sha256_hex(body_)) << "the answer is always lower case";

  // Removes the stored installer, which otherwise would be answered without a request.
  fs::remove_all(options_.download_dir);
  // A trailing space is not trimmed: the digest fails, and the message repeats the release's text
  // as given, space included.
  release_.sha256 = upper + " ";
  result = download();
  EXPECT_EQ(result.error, "Checksum mismatch for ostrel 1.0.13. Expected " + upper + " , got " +
                              sha256_hex(body_));
  EXPECT_FALSE(fs::exists(options_.download_dir));
}

TEST_F(DownloadInstaller, FailsWithTheHttpClientsTexts) {
  // Connecting to this port is refused, which gives the "error sending request" text.
  const std::string closed_port_url = "https://127.0.0.1:" + std::to_string(free_port()) + "/a.pkg";
  const std::pair<std::string, std::string> cases[] = {
      {server_->url("/missing"), "HTTP status client error (404 Not Found) for url (" + server_->url("/missing") + ")"},
      {server_->url("/broken"), "HTTP status server error (500 Internal Server Error) for url (" + server_->url("/broken") + ")"},
      {server_->url("/teapot"), "HTTP status client error (418 I'm a teapot) for url (" + server_->url("/teapot") + ")"},
      {server_->url("/hop/11"), "error following redirect for url (" + server_->url("/hop/1") + ")"},
      {server_->url("/short"), "request or response body error for url (" + server_->url("/short") + ")"},
      {closed_port_url, "error sending request for url (" + closed_port_url + ")"},
      {"https://", "builder error"},
      {"https://exa mple.com/a.pkg", "builder error"},
  };
  // Each case should fail with the client's text exactly as written, and none may create the home
  // folder.
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(download(url).error, message) << url;
  }
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(DownloadInstaller, GoesThroughTheProxyNamedByTheEnvironment) {
  // A proxy that does not answer: the request must try it, and fail.
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(free_port())).c_str(), 1);
  const auto through_proxy = download();
  setenv("no_proxy", "127.0.0.1", 1);
  const auto bypassing_proxy = download();
  unsetenv("https_proxy");
  unsetenv("no_proxy");
  EXPECT_EQ(through_proxy.error, "error sending request for url (" + release_.url + ")");
  EXPECT_TRUE(bypassing_proxy) << bypassing_proxy.error;
}

// Four threads download the same release into the same folder at once. Each must succeed, and the
// folder must end up holding only the one complete installer.
TEST_F(DownloadInstaller, RunsSideBySideWithAnotherDownloadOfTheSameFile) {
  std::vector<Outcome<DownloadResult>> results(4);
  std::vector<std::thread> workers;
  for (auto& result : results) workers.emplace_back([&] { result = download(); });
  for (auto& w : workers) w.join();
  for (const auto& result : results) ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(read_file(options_.download_dir / "Ostrel_v1.0.13_setup.pkg"), body_);
  EXPECT_EQ(entries(options_.download_dir), std::set<std::string>{"Ostrel_v1.0.13_setup.pkg"});
}

// Exactly ten redirects is still allowed; the `/hop/11` case above fails.
TEST_F(DownloadInstaller, FollowsUpToTenRedirects) {
  const auto result = download(server_->url("/hop/10"));
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(read_file(result.value->path), body_);
}

TEST_F(DownloadInstaller, RefusesAServerItDoesNotTrust) {
  const fs::path other = root_ / "other-pki";
  fs::create_directory(other);
  // A second server with its own CA, which neither the test CA file nor the system store knows.
  HttpsServer stranger(make_test_pki(other));
  stranger.routes().Get("/a.pkg", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(body_, "application/octet-stream");
  });
  stranger.start();
  const std::string url = stranger.url("/a.pkg");
  EXPECT_EQ(download(url).error, "error sending request for url (" + url + ")");
  // Without the extra CA file, even the fixture's own server is refused.
  options_.extra_ca_file.reset();  // the system's store alone knows neither
  EXPECT_EQ(download(url).error, "error sending request for url (" + url + ")");
  EXPECT_EQ(download().error, "error sending request for url (" + release_.url + ")");
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(DownloadInstaller, FetchesTheGivenAddressButNamesTheFileAfterTheRelease) {
  // Absent (or null on the bridge): the release's own address.
  auto result = download(std::nullopt);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(requests_, 1);

  // The release address ends in a slash, so the file name falls back to "ostrel-1.0.13.pkg". The
  // given address, with a leading space and a trailing newline, is still accepted.
  release_.url = "https://cdn.example.invalid/ostrel/";
  result = download(" " + server_->url("/files/signed?token=abc") + "\n");
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.value->path, (options_.download_dir / "ostrel-1.0.13.pkg").string());

  // Spaces are sent as "%20" in the query as in the path; a "+" stays a plus sign.
  // (The checked file already there would be answered without any request.)
  fs::remove(result.value->path);
  // The server records the target exactly as sent, so spaces must arrive as %20 in path and query,
  // while the plus sign and the existing `%2F` are left as they are.
  result = download(server_->url("/files/My Plug.pkg?name=My Plug&sig=a+b%2F"));
  ASSERT_TRUE(result) << result.error;
  {
    std::lock_guard lock(targets_mutex_);
    EXPECT_EQ(last_target_, "/files/My%20Plug.pkg?name=My%20Plug&sig=a+b%2F");
  }

  // A last segment of ".." also gets the fallback name, not a path outside the folder.
  release_.url = "https://cdn.example.invalid/..";
  result = download(server_->url("/files/x"));
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.value->path, (options_.download_dir / "ostrel-1.0.13.pkg").string());
  EXPECT_EQ(read_file(result.value->path), body_);
}

TEST_F(DownloadInstaller, RefusesBadAddressesBeforeAnyRequest) {
  const std::string valid = release_.url;
  // Each of these must be refused by the address check; `requests_` staying at 0 shows no request
  // was made.
  const std::optional<std::string> cases[] = {
      "",  // an empty address is used, not replaced by the release's
      "HTTPS://127.0.0.1/a.pkg",
      "http://127.0.0.1/a.pkg",
      valid.substr(0, 20) + "\n" + valid.substr(20),
      valid.substr(0, 20) + "\t" + valid.substr(20),
  };
  for (const auto& url : cases) {
    EXPECT_EQ(download(url).error, "Installer downloads require a valid HTTPS URL") << *url;
  }
  release_.url = "http://127.0.0.1/a.pkg";
  EXPECT_EQ(download().error, "Installer downloads require a valid HTTPS URL");
  EXPECT_EQ(requests_, 0);
}

TEST_F(DownloadInstaller, RefusesAnotherPlatformBeforeAnyRequest) {
  // The comparison is exact: another platform is refused, and so is the right one with a trailing
  // space.
  release_.platform = "windows-x64";
  EXPECT_EQ(download().error, "Release platform 'windows-x64' does not match this machine 'macos-universal'");
  release_.platform = "macos-universal ";
  EXPECT_EQ(download().error, "Release platform 'macos-universal ' does not match this machine 'macos-universal'");
  EXPECT_EQ(requests_, 0);
}

TEST_F(DownloadInstaller, ASecondDownloadReplacesTheFirst) {
  fs::create_directories(options_.download_dir);
  // The old file is longer than the new installer, and its digest does not match, so it is fetched
  // again and replaced.
  std::ofstream(options_.download_dir / "Ostrel_v1.0.13_setup.pkg") << "an older, longer installer file " << body_;
  const auto first = download();
  ASSERT_TRUE(first) << first.error;
  // The route serves the new `body_` from now on, and the release's digest follows it.
  body_ = installer_bytes(1000, 7);
  release_.sha256 = sha256_hex(body_);
  const auto second = download();
  ASSERT_TRUE(second) << second.error;
  EXPECT_EQ(second.value->path, first.value->path);
  EXPECT_EQ(second.value->size_bytes, 1000u);
  EXPECT_EQ(read_file(second.value->path), body_);
  EXPECT_EQ(entries(options_.download_dir), std::set<std::string>{"Ostrel_v1.0.13_setup.pkg"});
}

TEST_F(DownloadInstaller, StoresAnEmptyInstallerWhoseDigestMatches) {
  // The SHA-256 of no bytes; the stored file must exist as an empty regular file.
  release_.sha256 = sha256_hex("");
  const auto result = download(server_->url("/empty"));
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.value->size_bytes, 0u);
  EXPECT_TRUE(fs::is_regular_file(result.value->path));
  EXPECT_EQ(fs::file_size(result.value->path), 0u);
}

TEST_F(DownloadInstaller, ReportsFolderAndFileErrorsAndLeavesNoPartialFile) {
  // The download folder would have to be made inside a regular file.
  std::ofstream(root_ / "home") << "not a folder";
  auto result = download();
  EXPECT_EQ(result.error, "Not a directory (os error 20)");
  EXPECT_EQ(entries(root_), (std::set<std::string>{"home", "pki"}));

  // The final name is taken by a folder: the file cannot replace it.
  fs::remove(root_ / "home");
  // A folder holding the final name cannot be replaced by a file, so publishing fails with EISDIR
  // (errno 21). The download folder keeps only that folder.
  fs::create_directories(options_.download_dir / "Ostrel_v1.0.13_setup.pkg" / "inside");
  result = download();
  EXPECT_EQ(result.error, "Is a directory (os error 21)");
  EXPECT_EQ(entries(options_.download_dir), std::set<std::string>{"Ostrel_v1.0.13_setup.pkg"});
}

TEST_F(DownloadInstaller, GivesUpOnAServerThatSendsNothingForTheStallLimit) {
  // Both the struct's default and the Hub's own options use a 60-second limit.
  EXPECT_EQ(DownloadOptions{}.stall_limit, 60s);
  EXPECT_EQ(default_download_options().stall_limit, 60s);

  options_.stall_limit = 2s;
  SilentServer silent;
  // The silent server sends nothing at all; `/stall` sends 64 KiB and then nothing. Both must end
  // with the same two-second stall message.
  for (const auto& url : {silent.url("/a.pkg"), server_->url("/stall")}) {
    const auto result = download(url);
    EXPECT_EQ(result.error, "Download stalled: no data received for 2 seconds") << url;
    EXPECT_FALSE(has_final_words(result.error)) << "a stall is worth another try";
  }
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(DownloadInstaller, NeverCutsOffASlowDownloadThatKeepsMoving) {
  // Pauses of 50 ms over two seconds in all: far longer than the limit, but
  // never silent for that long.
  options_.stall_limit = 1s;
  release_.sha256 = sha256_hex(trickle_body_);
  const auto result = download(server_->url("/trickle"));
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(read_file(result.value->path), trickle_body_);
}

TEST_F(DownloadInstaller, FollowsOnlyHttpsRedirects) {
  // A plain HTTP server on loopback, used only as a redirect target.
  httplib::Server plain;
  std::atomic<int> plain_requests{0};
  plain.Get("/a.pkg", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content(body_, "application/octet-stream");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain_port) + "/a.pkg";
  server_->routes().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain_url);
  });

  // The redirect from HTTPS to plain HTTP must be refused before any request reaches the plain
  // server, with the same message as a bad address.
  const auto result = download(server_->url("/to-plain"));
  plain.stop();
  serving.join();
  EXPECT_EQ(result.error, "Installer downloads require a valid HTTPS URL");
  EXPECT_EQ(plain_requests, 0);
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(DownloadInstaller, StopsABodyLargerThanTheReleaseStates) {
  // With a stated size of 1000 bytes, the Content-Length response is refused as soon as its head
  // arrives. The chunked one is refused once the bytes received pass 1000.
  const std::string too_large = "Installer for ostrel 1.0.13 is larger than the 1000 bytes its release states";
  const std::pair<std::string, std::string> cases[] = {
      {"/files/a.pkg", too_large},  // announced by Content-Length
      {"/chunked", too_large},      // found while it arrives
  };
  release_.size_bytes = 1000;
  for (const auto& [path, message] : cases) {
    const auto result = download(server_->url(path));
    EXPECT_EQ(result.error, message) << path;
    EXPECT_FALSE(has_final_words(result.error));
  }
  EXPECT_FALSE(fs::exists(root_ / "home"));
  // Only the PKI folder remains: no staged file, no partial file, no download folder.
  EXPECT_EQ(entries(root_), std::set<std::string>{"pki"}) << "nothing staged is left behind";

  // A release that states its size exactly downloads as before.
  release_.size_bytes = body_.size();
  for (const char* path : {"/files/a.pkg", "/chunked"}) {
    const auto result = download(server_->url(path));
    ASSERT_TRUE(result) << path << ": " << result.error;
    EXPECT_EQ(result.value->size_bytes, body_.size());
  }
}

TEST_F(DownloadInstaller, RefusesAnInstallerThatDoesNotFitOnTheDisk) {
  std::vector<fs::path> asked;
  // Reports 1000 bytes free and records which folder it was asked about.
  options_.free_space = [&](const fs::path& dir) -> std::optional<std::uint64_t> {
    asked.push_back(dir);
    return 1000;
  };
  const std::string no_space = "Installer for ostrel 1.0.13 needs " + std::to_string(body_.size()) +
                               " bytes, but there is not enough disk space in " + options_.download_dir.string() +
                               " (1000 bytes free)";
  EXPECT_EQ(download().error, no_space);
  // Without a Content-Length the size the release states is what must fit.
  release_.size_bytes = body_.size();
  // The chunked response has no Content-Length, so the release's stated size is the amount that
  // must fit, and the message is the same.
  EXPECT_EQ(download(server_->url("/chunked")).error, no_space);
  // Asked once per download, for the download folder itself even though it does not exist yet.
  EXPECT_EQ(asked, (std::vector<fs::path>{options_.download_dir, options_.download_dir}));
  EXPECT_FALSE(fs::exists(root_ / "home"));
  EXPECT_EQ(entries(root_), std::set<std::string>{"pki"});

  // Enough room, or a size nobody announced: the download goes ahead.
  options_.free_space = [&](const fs::path&) -> std::optional<std::uint64_t> { return body_.size(); };
  EXPECT_TRUE(download());
  options_.free_space = [&](const fs::path&) -> std::optional<std::uint64_t> { return 1000; };
  // No Content-Length and no stated size: the amount needed is unknown, so no space check is made
  // and the download goes ahead despite 1000 bytes free.
  release_.size_bytes.reset();
  const auto unannounced = download(server_->url("/chunked"));
  EXPECT_TRUE(unannounced) << unannounced.error;
}

}  // namespace
}  // namespace hub
