// The development service's Hub updates, taken by the Hub's own update core:
// the feed, the signed archives for the newer and the older version, and
// every drill.
#include "hub_updates.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>

#include "service.h"
#include "state_files.h"
#include "updater/minisign.h"
#include "updater/self_update.h"

namespace devservice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One development service serves the whole suite; SetUp resets the installed program and the
// drills before each test.
class HubUpdatesTest : public ::testing::Test {
 protected:
  // Both ports are 0 so free ports are picked. The packed program is this test binary's own bytes,
  // so a successful install shows as installed_bytes() equal to new_program_.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "hub-updates-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "install");
    // Stand-ins for the newer Hub and the installed one: any ELF program will do.
    new_program_ = *read_file("/proc/self/exe");
    // Short bytes that differ from the packed program, so a failed drill shows as the installed
    // file still holding exactly these bytes.
    old_program_ = "\x7f" "ELF old program";
    write_file_atomic(root_ / "new-hub", new_program_, 0755);

    ServiceOptions options;
    options.state_dir = root_ / "state";
    options.data_dir = HUB_DEVSERVICE_DATA_DIR;
    options.api_port = 0;
    options.files_port = 0;
    options.dev_password = "hub-updates-test";
    options.hub_updates.program = root_ / "new-hub";
    options.hub_updates.newer_version = "0.2.0";
    options.hub_updates.older_version = "0.1.0";
    service_ = DevService::start(options);
  }
  static void TearDownTestSuite() {
    service_.reset();
    fs::remove_all(root_);
  }

  // Starting each test from the old program and with the drills cleared keeps a drill left over
  // from another test from leaking in.
  void SetUp() override {
    write_file_atomic(installed(), old_program_, 0755);
    ASSERT_EQ(httplib::Client(service_->api_url()).Delete("/admin/hub-update")->status, 200);
  }

  static fs::path installed() { return root_ / "install" / "zelvanor-hub"; }

  // The current version 0.1.9 lies between 0.1.0 and 0.2.0, so only the newer feed offers an
  // update. The key comes from the admin GET answer, and extra_ca_file lets the client accept the
  // service's TLS certificate. `query` is appended to the feed path, e.g. "?drill=older".
  static hub::UpdaterConfig config(const std::string& query = "") {
    auto admin = httplib::Client(service_->api_url()).Get("/admin/hub-update");
    hub::UpdaterConfig config;
    config.endpoint = service_->files_url() + "/hub/latest.json" + query;
    config.pubkey = json::parse(admin->body).at("publicKey").get<std::string>();
    config.current_version = "0.1.9";
    config.platform = "macos-universal";
    config.extra_ca_file = root_ / "state" / "ca-cert.pem";
    config.program_path = installed();
    config.program_name = "zelvanor-hub";
    return config;
  }

  // Checks, downloads and installs; answers the first failure.
  static std::optional<std::string> update(const hub::UpdaterConfig& config, std::chrono::milliseconds timeout = 10s) {
    // An empty offer, meaning 204 or a version not above the current one, becomes "no update".
    auto offer = hub::check_for_update(config, 5s);
    if (!offer) return offer.error;
    if (!*offer.value) return "no update";
    auto bytes = hub::download_update(config, **offer.value, timeout, [](const hub::DownloadEvent&) {});
    if (!bytes) return bytes.error;
    return hub::install_verified_update(config, **offer.value, *bytes.value);
  }

  static std::string installed_bytes() { return *read_file(installed()); }

  static inline fs::path root_;
  static inline std::string new_program_, old_program_;
  static inline std::unique_ptr<DevService> service_;
};

TEST_F(HubUpdatesTest, TheNewerVersionInstallsWithTheServicesKey) {
  auto offer = hub::check_for_update(config(), 5s);
  ASSERT_TRUE(offer && *offer.value) << offer.error;
  EXPECT_EQ((*offer.value)->version, "0.2.0");
  EXPECT_EQ(update(config()), std::nullopt);
  EXPECT_EQ(installed_bytes(), new_program_);
  // The keys are in minisign's own files in the state folder.
  auto pub = read_file(root_ / "state" / "hub-update-key.pub");
  ASSERT_TRUE(pub);
  EXPECT_EQ(hub::minisign::base64_encode(*pub), config().pubkey);
  // Compares the exact permission set, owner read and write only, i.e. mode 0600.
  EXPECT_EQ(fs::status(root_ / "state" / "hub-update-key.key").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Every drill runs twice: once through the feed's query string and once set by POST to the admin
// route with no query. Feed drills go under "feed", the others under "archive".
TEST_F(HubUpdatesTest, DrillsFailAndLeaveTheInstalledHub) {
  const struct {
    const char* drill;
    const char* error;
  } cases[] = {
      {"older", "no update"},
      {"current", "no update"},
      {"bad-signature", "the update's signature does not match the downloaded archive"},
      {"other-key", "the update is signed with another key"},
      {"truncated", "the update could not be downloaded: request or response body error"},
  };
  for (const auto& c : cases) {
    for (bool by_admin : {false, true}) {
      if (by_admin) {
        const bool feed_drill = std::string(c.drill) == "older" || std::string(c.drill) == "current";
        const json body = {{feed_drill ? "feed" : "archive", c.drill}};
        ASSERT_EQ(httplib::Client(service_->api_url()).Post("/admin/hub-update", body.dump(), "application/json")->status,
                  200);
      }
      auto error = update(config(by_admin ? "" : std::string("?drill=") + c.drill));
      ASSERT_TRUE(error) << c.drill;
      EXPECT_TRUE(error->starts_with(c.error)) << c.drill << ": " << *error;
      EXPECT_EQ(installed_bytes(), old_program_) << c.drill;
      // Clears the admin drill so the following round, which uses the query, is not also affected
      // by it.
      ASSERT_EQ(httplib::Client(service_->api_url()).Delete("/admin/hub-update")->status, 200);
    }
  }
}

TEST_F(HubUpdatesTest, AStalledDownloadEndsAtTheTimeOut) {
  // The 500 ms limit is passed to download_update, and the error text quotes it.
  auto error = update(config("?drill=stalled"), 500ms);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("the update could not be downloaded: operation timed out after 500 ms")) << *error;
  EXPECT_EQ(installed_bytes(), old_program_);
}

// An unknown drill name is refused by both routes: the admin POST answers 400, and the feed answer
// makes check_for_update fail with "400 Bad Request" in its error.
TEST_F(HubUpdatesTest, UnknownDrillsAreRefused) {
  httplib::Client api(service_->api_url());
  EXPECT_EQ(api.Post("/admin/hub-update", R"({"archive":"lost"})", "application/json")->status, 400);
  auto answer = hub::check_for_update(config("?drill=lost"), 5s);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error.find("400 Bad Request") != std::string::npos) << answer.error;
}

}  // namespace
}  // namespace devservice
