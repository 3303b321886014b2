// What the service does with clients that misbehave: oversized and endless
// bodies, stalled connections, requests without a body, forged log lines,
// foreign Host names, and a start that finds leftovers or a busy port.
#include "service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>


namespace devservice {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* password = "hardening password";

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "devservice-hardening-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// One TCP connection (TLS when asked, without checking the certificate) that
// sends exactly the bytes given, so requests can be malformed or left unfinished.
class RawConnection {
 public:
  RawConnection(int port, bool tls) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect");
    // A bound on every read, so a fault shows as a failed test instead of a hang.
    timeval limit{15, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_client_method());
      ssl_ = SSL_new(ctx_);
      SSL_set_fd(ssl_, fd_);
      if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");
    }
  }
  ~RawConnection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                       : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  struct Response {
    int status = 0;  // 0: no response
    std::string head;
    std::string body;
  };

  // Reads one response with a Content-Length body.
  Response read_response() {
    std::string data;
    Response res;
    size_t head_end = std::string::npos;
    while (true) {
      if (head_end == std::string::npos) head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        res.head = data.substr(0, head_end);
        size_t length = 0;
        if (auto at = lower(res.head).find("content-length:"); at != std::string::npos)
          length = std::stoul(res.head.substr(at + 15));
        if (data.size() >= head_end + 4 + length) {
          res.body = data.substr(head_end + 4, length);
          res.status = std::stoi(res.head.substr(9, 3));
          return res;
        }
      }
      char buf[4096];
      ssize_t n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return res;
      data.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

class Hardening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_dir_ = make_temp_dir();
    service_ = DevService::start(options());
  }
  static void TearDownTestSuite() {
    service_.reset();
    fs::remove_all(state_dir_);
  }

  static ServiceOptions options() {
    ServiceOptions o;
    o.state_dir = state_dir_;
    o.data_dir = HUB_DEVSERVICE_DATA_DIR;
    o.api_port = 0;
    o.files_port = 0;
    o.dev_password = password;
    o.log = [](const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_.push_back(line);
      log_changed_.notify_all();
    };
    return o;
  }

  // Waits until a logged line satisfies `match`; the log is written after the response.
  static bool logged(const std::function<bool(const std::string&)>& match) {
    std::unique_lock lock(log_mutex_);
    return log_changed_.wait_for(lock, 10s, [&] { return std::any_of(log_.begin(), log_.end(), match); });
  }

  static std::string sign_in() {
    httplib::Client api(service_->api_url());
    auto res = api.Post("/auth/login", json{{"email", "producer@zelvanor.test"}, {"password", password}}.dump(),
                        "application/json");
    return json::parse(res->body).value("accessToken", "");
  }

  static std::string installer_path() {
    httplib::Client api(service_->api_url());
    std::string url = json::parse(api.Get("/releases/manifest")->body)["releases"][0]["url"];
    return url.substr(url.find("/installers/"));
  }

  static inline fs::path state_dir_;
  static inline std::unique_ptr<DevService> service_;
  static inline std::mutex log_mutex_;
  static inline std::condition_variable log_changed_;
  static inline std::vector<std::string> log_;
};

TEST_F(Hardening, EveryBodyIsCappedChunkedOrNotOnBothPorts) {
  const std::string login = json{{"email", "producer@zelvanor.test"}, {"password", password}}.dump();
  const std::string big(48 * 1024, 'a');  // two of these pass the cap
  struct Case {
    const char* name;
    bool files_port;
    std::string request;  // sent as is; the unfinished ones never end their body
    int status;
  };
  const std::vector<Case> cases = {
      {"a small chunked body is read", false,
       "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" + chunk(login.substr(0, 10)) + chunk(login.substr(10)) + "0\r\n\r\n",
       200},
      {"an endless chunked body stops at the cap", false,
       "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" + chunk(big) + chunk(big),
       413},
      {"a declared length over the cap is refused unread", false,
       "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 400000000\r\n\r\n" + big,
       413},
      {"a chunked body to an unknown path is not read", false,
       "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(big), 404},
      {"a chunked body to the files port is not read", true,
       "POST " + installer_path() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(big),
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(c.files_port ? service_->files_port() : service_->api_port(), c.files_port);
    ASSERT_TRUE(connection.send(c.request));
    auto res = connection.read_response();
    EXPECT_EQ(res.status, c.status) << res.head << "\n" << res.body;
  }
}

TEST_F(Hardening, SlowClientsLeaveHealthAndSignInAnswering) {
  // More stalled connections than the library's default worker count, each
  // kept alive with a header byte now and then, well inside the read time-out.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawConnection>(service_->api_port(), false));
    ASSERT_TRUE(slow.back()->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  std::mutex wake_mutex;
  std::condition_variable wake;
  std::thread trickle([&] {
    std::unique_lock lock(wake_mutex);
    while (!wake.wait_for(lock, 500ms, [&] { return done.load(); }))
      for (auto& s : slow) s->send("x");
  });

  httplib::Client api(service_->api_url());
  api.set_read_timeout(10, 0);  // only a bound: a blocked service never answers
  auto health = api.Get("/health");
  auto login = api.Post("/auth/login", json{{"email", "producer@zelvanor.test"}, {"password", password}}.dump(),
                        "application/json");
  {
    std::lock_guard lock(wake_mutex);
    done = true;
  }
  wake.notify_all();
  trickle.join();
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  ASSERT_TRUE(login) << httplib::to_string(login.error());
  EXPECT_EQ(login->status, 200);
}

TEST_F(Hardening, RequestsWithoutABodyAreAnsweredAtOnceAndCarriedOut) {
  std::string token = sign_in();
  httplib::Client api(service_->api_url());
  ASSERT_EQ(api.Get("/me/products", {{"Authorization", "Bearer " + token}})->status, 200);

  RawConnection expire(service_->api_port(), false);
  ASSERT_TRUE(expire.send("POST /admin/sessions/expire HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto res = expire.read_response();
  ASSERT_EQ(res.status, 200) << res.head;
  EXPECT_GE(json::parse(res.body)["expired"].get<int>(), 1);
  EXPECT_EQ(api.Get("/me/products", {{"Authorization", "Bearer " + token}})->status, 401);

  ASSERT_EQ(api.Post("/admin/drills", json{{"manifest", "unsigned"}}.dump(), "application/json")->status, 200);
  RawConnection clear(service_->api_port(), false);
  ASSERT_TRUE(clear.send("DELETE /admin/drills HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  auto cleared = clear.read_response();
  ASSERT_EQ(cleared.status, 200) << cleared.head;
  EXPECT_EQ(json::parse(cleared.body)["manifest"], "none");
}

TEST_F(Hardening, LoggedPathsCannotForgeLines) {
  httplib::Client api(service_->api_url());
  EXPECT_EQ(api.Get("/nothing%0aapi%20GET%20/me/products%20200%0d%1b[2J")->status, 404);
  httplib::SSLClient files("127.0.0.1", service_->files_port());
  files.enable_server_certificate_verification(false);
  EXPECT_EQ(files.Get("/installers/x%0afiles%20GET%20/installers/y%20200")->status, 404);

  EXPECT_TRUE(logged([](const std::string& line) {
    return line == "api GET /nothing\\napi GET /me/products 200\\r\\x1b[2J 404";
  }));
  EXPECT_TRUE(logged([](const std::string& line) {
    return line == "files GET /installers/x\\nfiles GET /installers/y 200 404";
  }));
  std::lock_guard lock(log_mutex_);
  for (const auto& line : log_) EXPECT_EQ(line.find_first_of("\r\n\x1b"), std::string::npos) << line;
}

TEST_F(Hardening, OnlyRequestsAddressedToTheLoopbackNamesAreServed) {
  const std::string api_port = std::to_string(service_->api_port());
  struct Case {
    std::string host;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + api_port, true},
      {"127.0.0.1", true},
      {"localhost:" + api_port, true},
      {"LocalHost", true},
      {"rebound.example:" + api_port, false},
      {"127.0.0.1.rebound.example", false},
      {"localhost.rebound.example:" + api_port, false},
      {"[::1]:" + api_port, false},
      {"127.0.0.1:http", false},
  };
  const std::string installer = installer_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    httplib::Client api(service_->api_url());
    auto health = api.Get("/health", {{"Host", c.host}});
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, c.served ? 200 : 421);
    auto login = api.Post("/auth/login", {{"Host", c.host}},
                          json{{"email", "producer@zelvanor.test"}, {"password", password}}.dump(), "application/json");
    EXPECT_EQ(login->status, c.served ? 200 : 421);
    if (!c.served) {
      EXPECT_EQ(login->body.find("accessToken"), std::string::npos);
    }

    httplib::SSLClient files("127.0.0.1", service_->files_port());
    files.enable_server_certificate_verification(false);
    auto file = files.Get(installer.c_str(), {{"Host", c.host}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, c.served ? 200 : 421);
  }
}

TEST_F(Hardening, AStartRemovesLeftoverTemporaryFiles) {
  const std::vector<fs::path> leftovers = {state_dir_ / "manifest-signing-key.pem.tmp-AbC_-123",
                                           state_dir_ / "installers" / "Ostrel-1.0.13-macos-universal.pkg.tmp-abcdefgh"};
  for (const auto& file : leftovers) std::ofstream(file) << "partial";
  const fs::path kept = state_dir_ / "notes.tmp-keep";
  std::ofstream(kept) << "not ours";
  auto again = DevService::start(options());
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(kept));
  fs::remove(kept);
}

TEST_F(Hardening, ABusyPortIsReportedBeforeTheStateFolderIsWritten) {
  httplib::Server blocker;
  int busy = blocker.bind_to_any_port("127.0.0.1");
  ASSERT_GT(busy, 0);
  for (bool api_busy : {true, false}) {
    SCOPED_TRACE(api_busy ? "API port" : "files port");
    ServiceOptions o = options();
    o.state_dir = state_dir_ / "never-made";
    (api_busy ? o.api_port : o.files_port) = busy;
    EXPECT_THROW(DevService::start(o), std::runtime_error);
    EXPECT_FALSE(fs::exists(o.state_dir));
  }
}

}  // namespace
}  // namespace devservice
