// Drives a running service over real HTTP and HTTPS: every endpoint, the
// signature over the manifest, the installer files and every failure drill.
#include "service.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "canonical_json.h"
#include "accounts.h"
#include "catalogue.h"
#include "crypto.h"
#include "state_files.h"

namespace devservice {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Handed to the service as its development password in test_options and sent by every sign-in
// below, so each account these tests sign in with must accept it.
constexpr const char* test_password = "correct horse battery staple";

// Seconds added to the real clock by test_now. It is atomic so the service's request threads can
// read it while the test thread advances it. It is shared by the whole suite and only grows, so
// time moved by one test stays moved for every later test.
std::atomic<long long> clock_offset_seconds{0};

// Given to the service as its clock, so expiry is tested by moving time forward instead of
// waiting; after advance_clock(11min) it returns real time plus 660 seconds.
std::chrono::system_clock::time_point test_now() {
  return std::chrono::system_clock::now() + std::chrono::seconds(clock_offset_seconds.load());
}

// Never resets, so offsets accumulate across tests; tests that depend on fresh sessions sign in
// again after the clock has moved.
void advance_clock(std::chrono::seconds by) { clock_offset_seconds += by.count(); }

// mkdtemp replaces the six X's in place and creates the folder with owner-only permissions; a null
// return means no folder was made. Because the folder already exists when the service starts,
// prepare_state keeps its permissions instead of setting them.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "devservice-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Port 0 lets the system choose free ports for both servers; clients later ask the service for
// api_url and files_port. Every instance built from these options shares test_now, so a second
// instance sees the same shifted time as the suite's service.
ServiceOptions test_options(const fs::path& state_dir) {
  ServiceOptions options;
  options.state_dir = state_dir;
  options.data_dir = HUB_DEVSERVICE_DATA_DIR;
  options.api_port = 0;
  options.files_port = 0;
  options.dev_password = test_password;
  options.clock = test_now;
  return options;
}

// Parses without throwing: a non-JSON body becomes a discarded value that equals no expected
// object, so the comparison fails instead of the test aborting. It dereferences the result, so it
// needs a result that holds a response.
json body_json(const httplib::Result& res) { return json::parse(res->body, nullptr, false); }

// One service is started for the whole suite and shared by every test. SetUp clears the drills
// before each test, but sessions, transfer counters and the shifted clock carry over from earlier
// tests.
class DevServiceTest : public ::testing::Test {
 protected:
  // The helpers read ca-cert.pem and manifest-public-key.pem from state_dir_, so these files must
  // exist once start returns.
  static void SetUpTestSuite() {
    state_dir_ = make_temp_dir();
    service_ = DevService::start(test_options(state_dir_));
  }
  // The service is destroyed before its state folder is removed.
  static void TearDownTestSuite() {
    service_.reset();
    fs::remove_all(state_dir_);
  }
  // DELETE /admin/drills resets every drill, one-shot counts and the throttle included, so a drill
  // left set by one test cannot leak into the next.
  void SetUp() override { ASSERT_EQ(api().Delete("/admin/drills")->status, 200); }

  // A new client for each call, pointed at the plain-HTTP API address.
  static httplib::Client api() { return httplib::Client(service_->api_url()); }

  // HTTPS client for the files port that trusts only the service's own CA file and verifies the
  // server. The host argument sets the name the certificate is checked against; one test uses it
  // to show the certificate covers localhost as well as 127.0.0.1.
  static std::unique_ptr<httplib::SSLClient> files(const std::string& host = "127.0.0.1") {
    auto client = std::make_unique<httplib::SSLClient>(host, service_->files_port());
    client->set_ca_cert_path((state_dir_ / "ca-cert.pem").c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

  // The Authorization header is added only for a non-empty token, so the default sends an
  // anonymous request.
  static httplib::Result post(const std::string& path, const json& body, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return api().Post(path.c_str(), headers, body.dump(), "application/json");
  }

  static httplib::Result get(const std::string& path, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return api().Get(path.c_str(), headers);
  }

  // EXPECT is used because ASSERT cannot appear in a function that returns a value. A failed
  // sign-in yields an empty string through value's default, and an empty token makes get and post
  // send no Authorization header at all.
  static std::string sign_in(const std::string& email) {
    auto res = post("/auth/login", {{"email", email}, {"password", test_password}});
    EXPECT_EQ(res->status, 200) << res->body;
    return body_json(res).value("accessToken", "");
  }

  // Fetched with no drill; SetUp has cleared the drills, so this is the normal signed manifest.
  static json manifest() { return body_json(get("/releases/manifest")); }

  // Checks a manifest as a client would. It decodes the base64 signature value, removes the
  // signature member, canonicalises the rest and verifies it against the public key file in the
  // state folder. The keyId is not consulted, and a manifest with no signature returns false.
  static bool signature_verifies(const json& manifest) {
    auto key = read_public_key_pem(*read_file(state_dir_ / "manifest-public-key.pem"));
    if (!manifest.contains("signature")) return false;
    std::string value = manifest["signature"]["value"];
    // Base64 yields at most three bytes per four characters, so this buffer always fits the
    // output; a 3072-bit signature is 384 bytes, which is 512 characters.
    std::string raw(3 * value.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    // A negative count means the text was not valid base64.
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = value.size() - value.find_last_not_of('=') - 1;
    raw.resize(static_cast<size_t>(n) - padding);
    // The signature covers the manifest without its own signature member, so that member is
    // removed before canonicalising.
    json unsigned_part = manifest;
    unsigned_part.erase("signature");
    return verify_sha256(key.get(), canonical_json(unsigned_part), raw);
  }

  static std::string path_of(const std::string& url) {
    auto scheme_end = url.find("://");
    return url.substr(url.find('/', scheme_end + 3));
  }

  // Static so the suite-level setup and the static helpers share one folder and one service.
  static inline fs::path state_dir_;
  static inline std::unique_ptr<DevService> service_;
};

TEST_F(DevServiceTest, StateFolderHoldsKeysAndCaPrivatelyAndKeepsThemAcrossRestarts) {
  std::string public_pem = *read_file(state_dir_ / "manifest-public-key.pem");
  EXPECT_EQ(public_pem.size(), 625u);
  EXPECT_TRUE(public_pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(fs::exists(state_dir_ / "ca-cert.pem"));
  // Each of these files holds secret material and must have mode 0600 exactly; the public key and
  // the CA certificate are not checked here.
  for (const char* secret : {"manifest-signing-key.pem", "ca-key.pem", "passwords.json"}) {
    struct stat st {};
    ASSERT_EQ(stat((state_dir_ / secret).c_str(), &st), 0) << secret;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
  }
  // The stored public key must be the 3072-bit RSA key that the service demands when it reloads
  // its signing key.
  auto key = read_public_key_pem(public_pem);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);

  json before = manifest();
  // A second service on the same state folder runs beside the first on its own ports. It must
  // reuse the stored signing key and leave the public key file byte for byte unchanged.
  auto again = DevService::start(test_options(state_dir_));
  EXPECT_EQ(*read_file(state_dir_ / "manifest-public-key.pem"), public_pem);
  httplib::Client second(again->api_url());
  json after = json::parse(second.Get("/releases/manifest")->body);
  ASSERT_EQ(after["releases"].size(), before["releases"].size());
  // Equal digests show the second instance serves installers with the same contents rather than
  // new ones.
  for (size_t i = 0; i < after["releases"].size(); ++i)
    EXPECT_EQ(after["releases"][i]["sha256"], before["releases"][i]["sha256"]);
  // The second instance's manifest verifies against the stored public key, so both instances sign
  // with the same key.
  EXPECT_TRUE(signature_verifies(after));
}

TEST_F(DevServiceTest, ManifestCarriesTheCatalogueAndAValidSignature) {
  auto res = get("/releases/manifest");
  ASSERT_EQ(res->status, 200);
  // This header marks the manifest as coming from the remote service; the local-source drill
  // leaves it out.
  EXPECT_EQ(res->get_header_value("X-Software-Center-Manifest-Source"), "remote");
  json m = json::parse(res->body);
  EXPECT_EQ(m["schemaVersion"], 1);
  EXPECT_TRUE(m["generatedAt"].is_string());

  // The last two show a product without a macOS release and one with only a beta.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"ostrel", "Ostrel"},   {"quivet", "Quivet"},     {"dunmere", "Dunmere"},
      {"halvern", "Halvern"}, {"tarnwick", "Tarnwick"}, {"morrow", "Morrow"}};
  // Products not listed here must have all four platform/channel pairs; these two entries are the
  // exceptions named in the comment above.
  const std::map<std::string, std::set<std::string>> release_kinds{
      {"tarnwick", {"windows-x64/stable"}}, {"morrow", {"macos-universal/beta", "windows-x64/beta"}}};
  // Products are compared by index, so the manifest must list them in this exact order.
  ASSERT_EQ(m["products"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& p = m["products"][i];
    const auto& [id, name] = expected[i];
    EXPECT_EQ(p["id"], id);
    EXPECT_EQ(p["name"], name);
    std::set<std::string> platforms;
    // Every product needs install targets for both platforms, even one with no release for a
    // platform.
    for (const json& t : p["installTargets"]) {
      platforms.insert(t["platform"].get<std::string>());
      EXPECT_EQ(t["bundleName"], name + ".vst3");
      if (t["platform"] == "macos-universal") {
        EXPECT_EQ(t["macosVst3Path"], "/Library/Audio/Plug-Ins/VST3/" + name + ".vst3");
        EXPECT_EQ(t["macosAuPath"], "/Library/Audio/Plug-Ins/Components/" + name + ".component");
      }
    }
    EXPECT_EQ(platforms, (std::set<std::string>{"macos-universal", "windows-x64"})) << id;
    std::set<std::string> kinds;
    for (const json& r : m["releases"])
      if (r["productId"] == id) kinds.insert(r["platform"].get<std::string>() + "/" + r["channel"].get<std::string>());
    // Falls back to all four platform/channel pairs when the product is not an exception.
    auto kinds_expected = release_kinds.count(id)
                              ? release_kinds.at(id)
                              : std::set<std::string>{"macos-universal/stable", "macos-universal/beta",
                                                      "windows-x64/stable", "windows-x64/beta"};
    EXPECT_EQ(kinds, kinds_expected) << id;
  }
  for (const json& r : m["releases"]) {
    // Release URLs point at the HTTPS files server, never at the API port.
    EXPECT_TRUE(r["url"].get<std::string>().starts_with(service_->files_url() + "/installers/")) << r;
    // A digest must be exactly 64 lowercase hex characters; an uppercase letter fails this first
    // check.
    EXPECT_EQ(r["sha256"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(r["sha256"].get<std::string>().size(), 64u);
    EXPECT_TRUE(r["sizeBytes"].is_number_unsigned() && r["sizeBytes"].get<std::uint64_t>() > 0);
    // sizeLabel must equal the library's own size_label of sizeBytes, so the label and the byte
    // count cannot disagree.
    EXPECT_EQ(r["sizeLabel"], size_label(r["sizeBytes"].get<std::uint64_t>()));
    EXPECT_EQ(r["installerKind"], r["platform"] == "windows-x64" ? "exe" : "pkg");
  }

  EXPECT_EQ(m["signature"]["algorithm"], "RSASSA-PKCS1-v1_5-SHA256");
  EXPECT_EQ(m["signature"]["keyId"], "production");
  EXPECT_TRUE(signature_verifies(m));
  // Changing one release field after signing must break verification, which shows the signature
  // covers release data.
  json changed = m;
  changed["releases"][1]["version"] = "9.9.9";
  EXPECT_FALSE(signature_verifies(changed));
}

TEST_F(DevServiceTest, ManifestDrillsPerRequestAndFromTheAdminEndpoint) {
  // remote_header tells whether the source header is expected; verifies tells whether the
  // signature checks out against the production public key.
  struct Case {
    const char* drill;
    bool remote_header;
    const char* key_id;  // nullptr: no signature
    bool verifies;
  };
  // wrong-key-id still verifies because it is signed with the same key and only labelled
  // "staging". tampered keeps the original signature over changed release data. local-source is
  // signed normally but lacks the remote header.
  const std::vector<Case> cases = {
      {"none", true, "production", true},
      {"tampered", true, "production", false},
      {"unsigned", true, nullptr, false},
      {"wrong-key-id", true, "staging", true},
      {"local-source", false, "production", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drill);
    // Each case is checked three ways: the drill as a query parameter, as the X-Dev-Drill header,
    // and as a one-shot admin setting.
    auto check = [&](const httplib::Result& res) {
      ASSERT_EQ(res->status, 200);
      EXPECT_EQ(res->has_header("X-Software-Center-Manifest-Source"), c.remote_header);
      json m = json::parse(res->body);
      EXPECT_EQ(m.contains("signature"), c.key_id != nullptr);
      if (c.key_id) {
        EXPECT_EQ(m["signature"]["keyId"], c.key_id);
      }
      EXPECT_EQ(signature_verifies(m), c.verifies);
    };
    check(get(std::string("/releases/manifest?drill=") + c.drill));
    check(api().Get("/releases/manifest", {{"X-Dev-Drill", c.drill}}));
    // Set once for the next request only; the one after is clean again.
    ASSERT_EQ(post("/admin/drills", {{"manifest", c.drill}, {"manifestTimes", 1}})->status, 200);
    check(get("/releases/manifest"));
    // With its one use spent, the admin drill no longer applies, and the next plain request gets
    // the normal signed manifest.
    EXPECT_TRUE(signature_verifies(manifest()));
  }
  // An unknown drill name is rejected with 400 rather than ignored.
  auto unknown = get("/releases/manifest?drill=forged");
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(body_json(unknown)["error"], "Unknown manifest drill 'forged'");
}

TEST_F(DevServiceTest, EveryInstallerDownloadsOverHttpsTrustingTheServiceCa) {
  json m = manifest();
  std::set<std::string> digests;
  // Every installer in the manifest must download over HTTPS and match both its advertised size
  // and its digest.
  for (const json& r : m["releases"]) {
    std::string url = r["url"];
    auto res = files()->Get(path_of(url).c_str());
    ASSERT_TRUE(res) << url << ": " << httplib::to_string(res.error());
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), r["sizeBytes"].get<size_t>());
    EXPECT_EQ(sha256_hex(res->body), r["sha256"]);
    digests.insert(sha256_hex(res->body));
  }
  // Distinct digests show each release has its own bytes, so a wrong file served under one URL
  // would be noticed.
  EXPECT_EQ(digests.size(), m["releases"].size()) << "installers must differ";

  std::string path = path_of(m["releases"][0]["url"]);
  // The same file fetched by host name, so the server certificate must name localhost as well as
  // the IP address.
  auto by_name = files("localhost")->Get(path.c_str());
  ASSERT_TRUE(by_name) << httplib::to_string(by_name.error());
  EXPECT_EQ(by_name->status, 200);

  // A client pointed at a CA file that does not exist cannot verify the server, so the request
  // must fail with no response.
  httplib::SSLClient untrusting("127.0.0.1", service_->files_port());
  untrusting.set_ca_cert_path("/nonexistent-ca.pem");
  untrusting.enable_server_certificate_verification(true);
  EXPECT_FALSE(untrusting.Get(path.c_str()));
}

TEST_F(DevServiceTest, PasswordSignIn) {
  struct Case {
    json body;
    int status;
    const char* error;
  };
  // The address is trimmed and lower-cased before lookup, so the padded mixed-case form signs in.
  // A suspended account can still sign in and is refused only later. A wrong password and an
  // unknown address share one message, while a missing password and a blank address get 400.
  const std::vector<Case> cases = {
      {{{"email", "producer@zelvanor.test"}, {"password", test_password}}, 200, nullptr},
      {{{"email", " Producer@Zelvanor.TEST "}, {"password", test_password}}, 200, nullptr},
      {{{"email", "suspended@zelvanor.test"}, {"password", test_password}}, 200, nullptr},
      {{{"email", "producer@zelvanor.test"}, {"password", "wrong"}}, 401, "Incorrect e-mail address or password"},
      {{{"email", "nobody@zelvanor.test"}, {"password", test_password}}, 401, "Incorrect e-mail address or password"},
      {{{"email", "producer@zelvanor.test"}}, 400, "Enter your e-mail address and password"},
      {{{"email", "  "}, {"password", test_password}}, 400, "Enter your e-mail address and password"},
      {json::array(), 400, "The request body must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto res = post("/auth/login", c.body);
    ASSERT_EQ(res->status, c.status) << res->body;
    json body = json::parse(res->body);
    if (c.error) {
      EXPECT_EQ(body, json({{"error", c.error}}));
      continue;
    }
    // The reply carries the normalised address, compared through the library's own
    // normalized_email.
    EXPECT_EQ(body["email"], normalized_email(c.body["email"].get<std::string>()));
    EXPECT_TRUE(body["displayName"].is_string());
    EXPECT_GE(body["accessToken"].get<std::string>().size(), 40u);
    EXPECT_TRUE(body["expiresAt"].is_string());
  }
  // Two sign-ins for one account must return different tokens.
  EXPECT_NE(sign_in("producer@zelvanor.test"), sign_in("producer@zelvanor.test")) << "tokens must be fresh";
}

TEST_F(DevServiceTest, ProductListFollowsTheAccount) {
  struct Case {
    const char* email;
    int status;
    std::vector<std::string> ids;
  };
  // The order of ids matters. An account with no products gets 200 and an empty list, while a
  // suspended account gets 403 with its own message.
  const std::vector<Case> cases = {
      {"producer@zelvanor.test", 200, {"ostrel", "quivet", "dunmere", "halvern", "tarnwick", "morrow"}},
      {"mixer@zelvanor.test", 200, {"ostrel", "dunmere"}},
      {"newcomer@zelvanor.test", 200, {}},
      {"suspended@zelvanor.test", 403, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    // Each case signs in afresh, because sessions made in earlier tests may already be past their
    // expiry on the shifted clock.
    auto res = get("/me/products", sign_in(c.email));
    ASSERT_EQ(res->status, c.status);
    json body = json::parse(res->body);
    if (c.status == 403) {
      EXPECT_EQ(body["error"], "This account is suspended. Contact Zelvanor support to restore it.");
      continue;
    }
    std::vector<std::string> ids;
    for (const json& p : body["products"]) {
      ids.push_back(p["id"]);
      EXPECT_TRUE(p["name"].is_string() && p["formats"].is_array() && p["accent"].is_string());
    }
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(DevServiceTest, BearerTokenIsChecked) {
  std::string token = sign_in("producer@zelvanor.test");
  ASSERT_EQ(get("/me/products", token)->status, 200);
  struct Case {
    const char* name;
    httplib::Headers headers;
    const char* error;
  };
  // A missing header and a non-Bearer scheme both count as not signed in, while a well-formed but
  // unknown token reads as an expired session.
  const std::vector<Case> cases = {
      {"no header", {}, "Sign in to continue"},
      {"other scheme", {{"Authorization", "Basic " + token}}, "Sign in to continue"},
      {"unknown token", {{"Authorization", "Bearer " + token + "x"}}, "Your session has expired. Sign in again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = api().Get("/me/products", c.headers);
    EXPECT_EQ(list->status, 401);
    EXPECT_EQ(body_json(list)["error"], c.error);
    // The download endpoint gets the same checks. Its empty body would be refused if it were
    // validated first, so the 401 shows authentication comes before the body.
    auto download = api().Post("/downloads/start", c.headers, "{}", "application/json");
    EXPECT_EQ(download->status, 401);
    EXPECT_EQ(body_json(download)["error"], c.error);
  }

  // Sessions last twelve hours: a minute before that the token still works, and two minutes later,
  // one minute past, it is refused with the expired message.
  advance_clock(12h - 1min);
  EXPECT_EQ(get("/me/products", token)->status, 200);
  advance_clock(2min);
  auto expired = get("/me/products", token);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(body_json(expired)["error"], "Your session has expired. Sign in again.");

  // Both sign in after the clock moved, so their sessions are fresh.
  std::string mixer = sign_in("mixer@zelvanor.test");
  std::string producer = sign_in("producer@zelvanor.test");
  // The address is matched case-insensitively, exactly one session is reported ended, and only the
  // mixer's token stops working while the producer's stays valid.
  auto expire = post("/admin/sessions/expire", {{"email", "Mixer@zelvanor.test"}});
  EXPECT_EQ(body_json(expire)["expired"], 1);
  EXPECT_EQ(get("/me/products", mixer)->status, 401);
  EXPECT_EQ(get("/me/products", producer)->status, 200);
}

TEST_F(DevServiceTest, BrowserSignInCompletesAfterApprovalInTheBrowser) {
  // The address is normalised here too; the session handed out later carries the lower-cased form.
  auto start = post("/auth/shopify/start", {{"email", "  Mixer@Zelvanor.test "}});
  ASSERT_EQ(start->status, 200) << start->body;
  json flow = json::parse(start->body);
  std::string authorize = flow["authorizeUrl"];
  // The Hub opens only https addresses in the browser.
  ASSERT_TRUE(authorize.starts_with(service_->files_url() + "/auth/shopify/authorize?")) << authorize;
  EXPECT_TRUE(flow["expiresAt"].is_string());
  // Polling needs both the flow id and the separate poll token returned by start.
  json poll = {{"flowId", flow["flowId"]}, {"pollToken", flow["pollToken"]}};

  auto pending = post("/auth/shopify/status", poll);
  ASSERT_EQ(pending->status, 200);
  EXPECT_EQ(body_json(pending), json({{"status", "pending"}}));

  // The browser side uses the HTTPS files client, opening the authorize URL as a real browser
  // would.
  auto browser = files();
  auto page = browser->Get(path_of(authorize).c_str());
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  ASSERT_EQ(page->status, 200);
  // The page must name the account, offer an approve button and post back to the same path on the
  // HTTPS server.
  EXPECT_NE(page->body.find("mixer@zelvanor.test"), std::string::npos);
  EXPECT_NE(page->body.find("value=\"approve\""), std::string::npos);
  EXPECT_NE(page->body.find("action=\"/auth/shopify/authorize\""), std::string::npos) << "posts back over HTTPS";
  // Both headers forbid showing the approval page inside a frame.
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

  // The approval code travels only in the address the browser opened.
  const std::string flow_id = flow["flowId"];
  // The code is taken as everything after "code=", so this assumes code is the last query
  // parameter in the authorize URL.
  const std::string code = authorize.substr(authorize.find("code=") + 5);
  const httplib::Params form{{"flow", flow_id}, {"code", code}, {"decision", "approve"}};
  // A wrong code gets 404 and does not use up the flow, since the correct code is accepted right
  // after.
  auto wrong = browser->Post("/auth/shopify/authorize",
                             httplib::Params{{"flow", flow_id}, {"code", code + "x"}, {"decision", "approve"}});
  EXPECT_EQ(wrong->status, 404);
  auto approved = browser->Post("/auth/shopify/authorize", form);
  ASSERT_EQ(approved->status, 200);
  EXPECT_EQ(approved->get_header_value("X-Frame-Options"), "DENY");
  // Scripts may still answer on the API port.
  EXPECT_EQ(api().Post("/auth/shopify/authorize", form)->status, 409);

  // After approval the status becomes authenticated with a working session. The repeated approval
  // on the API port got 409 because the flow was already decided.
  auto done = post("/auth/shopify/status", poll);
  ASSERT_EQ(done->status, 200);
  json answer = json::parse(done->body);
  EXPECT_EQ(answer["status"], "authenticated");
  EXPECT_EQ(answer["session"]["email"], "mixer@zelvanor.test");
  EXPECT_EQ(answer["session"]["displayName"], "Ines Mixer");
  EXPECT_EQ(get("/me/products", answer["session"]["accessToken"])->status, 200);
  // The session is handed out once.
  EXPECT_EQ(post("/auth/shopify/status", poll)->status, 404);
}

TEST_F(DevServiceTest, BrowserSignInFailures) {
  // Starts a flow and copies the approval code from its authorize URL into the flow JSON, so cases
  // can approve or deny without opening the page.
  auto start_flow = [] {
    json flow = body_json(post("/auth/shopify/start", {{"email", "producer@zelvanor.test"}}));
    std::string url = flow["authorizeUrl"];
    flow["code"] = url.substr(url.find("code=") + 5);
    return flow;
  };
  auto status = [](const json& flow, const std::string& poll_token) {
    return post("/auth/shopify/status", {{"flowId", flow["flowId"]}, {"pollToken", poll_token}});
  };
  struct Case {
    const char* name;
    std::function<httplib::Result()> act;
    int status;
    const char* error;
  };
  // A wrong poll token and an unknown flow get the same 404 message.
  const std::vector<Case> cases = {
      {"wrong poll token", [&] { json f = start_flow(); return status(f, "guess"); }, 404,
       "This sign-in request could not be found. Start again."},
      {"unknown flow", [&] { return status({{"flowId", "nope"}}, "guess"); }, 404,
       "This sign-in request could not be found. Start again."},
      {"declined in the browser",
       [&] {
         json f = start_flow();
         // Denied on the API port; polling then answers 400 with the declined message instead of
         // pending.
         api().Post("/auth/shopify/authorize", httplib::Params{{"flow", f["flowId"].get<std::string>()},
                                                               {"code", f["code"].get<std::string>()},
                                                               {"decision", "deny"}});
         return status(f, f["pollToken"]);
       },
       400, "Sign-in was declined in the browser"},
      {"expired",
       [&] {
         json f = start_flow();
         // Eleven minutes takes the flow past its expiry but not past its removal, since sweep
         // keeps expired flows ten more minutes. The poll therefore answers 410, not 404.
         advance_clock(11min);
         return status(f, f["pollToken"]);
       },
       410, "This sign-in request has expired. Start again."},
      {"start without e-mail", [] { return post("/auth/shopify/start", {{"email", " "}}); }, 400,
       "Enter your e-mail address"},
      {"start for an unknown e-mail", [] { return post("/auth/shopify/start", {{"email", "who@zelvanor.test"}}); },
       404, "No Zelvanor account uses this e-mail address"},
      {"status without poll token", [] { return post("/auth/shopify/status", {{"flowId", "x"}}); }, 400,
       "The sign-in status request needs flowId and pollToken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.act();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(body_json(res), json({{"error", c.error}}));
  }

  // Approving an expired request is refused in the browser too.
  json late = start_flow();
  // The flow is again within those ten extra minutes, so the server still knows it and refuses the
  // approval with 410.
  advance_clock(11min);
  auto page = api().Post("/auth/shopify/authorize", httplib::Params{{"flow", late["flowId"].get<std::string>()},
                                                                     {"code", late["code"].get<std::string>()},
                                                                     {"decision", "approve"}});
  EXPECT_EQ(page->status, 410);
}

TEST_F(DevServiceTest, DownloadLinksAreShortLivedAndServeTheInstaller) {
  std::string token = sign_in("producer@zelvanor.test");
  json request = {{"productId", "ostrel"}, {"platform", "macos-universal"}, {"channel", "stable"}, {"version", "1.0.13"}};
  // The reply is a link on the files server under /d/ that ends in the installer's file name.
  auto res = post("/downloads/start", request, token);
  ASSERT_EQ(res->status, 200) << res->body;
  std::string url = body_json(res)["downloadUrl"];
  ASSERT_TRUE(url.starts_with(service_->files_url() + "/d/")) << url;
  EXPECT_TRUE(url.ends_with("/Ostrel-1.0.13-macos-universal.pkg"));

  json release;
  const json m = manifest();
  // Finds the manifest entry for the same release to compare digests; release stays null if none
  // matches, and the comparison then fails.
  for (const json& r : m["releases"])
    if (r["productId"] == "ostrel" && r["version"] == "1.0.13" && r["platform"] == "macos-universal") release = r;
  auto file = files()->Get(path_of(url).c_str());
  ASSERT_TRUE(file) << httplib::to_string(file.error());
  ASSERT_EQ(file->status, 200);
  EXPECT_EQ(sha256_hex(file->body), release["sha256"]);

  std::string forged = path_of(url);
  // The path starts with "/d/", so index 4 is the second character of the link's token; changing
  // it must give 404.
  forged[4] = forged[4] == 'A' ? 'B' : 'A';
  EXPECT_EQ(files()->Get(forged.c_str())->status, 404);
  // Five minutes and one second later the link is refused with 410 and its own message, so a link
  // lives no longer than five minutes.
  advance_clock(5min + 1s);
  auto late = files()->Get(path_of(url).c_str());
  EXPECT_EQ(late->status, 410);
  EXPECT_EQ(body_json(late)["error"], "This download link has expired. Start the download again in Zelvanor Hub.");
}

TEST_F(DevServiceTest, DownloadRequestsAreChecked) {
  std::string mixer = sign_in("mixer@zelvanor.test");
  auto ask = [](std::string product, std::string platform, std::string channel, std::string version) {
    return json{{"productId", product}, {"platform", platform}, {"channel", channel}, {"version", version}};
  };
  struct Case {
    const char* email;
    json body;
    int status;
    const char* error;
  };
  // Ownership is checked with a 403 naming the product, and an unknown version or product gets
  // 404. A partial body gets 400, and a suspended account gets 403 even for a release that exists.
  const std::vector<Case> cases = {
      {"mixer@zelvanor.test", ask("quivet", "macos-universal", "stable", "2.3.1"), 403, "Quivet is not on your account"},
      {"mixer@zelvanor.test", ask("ostrel", "macos-universal", "stable", "9.0.0"), 404,
       "There is no Ostrel 9.0.0 for macos-universal on the stable channel"},
      {"mixer@zelvanor.test", ask("zither", "macos-universal", "stable", "1.0.0"), 404, "There is no product \"zither\""},
      {"mixer@zelvanor.test", {{"productId", "ostrel"}}, 400,
       "The download request must name productId, platform, channel and version"},
      {"suspended@zelvanor.test", ask("ostrel", "macos-universal", "stable", "1.0.13"), 403,
       "This account is suspended. Contact Zelvanor support to restore it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto res = post("/downloads/start", c.body, sign_in(c.email));
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(body_json(res), json({{"error", c.error}}));
  }
  // The mixer can still download an owned product on another platform and channel.
  EXPECT_EQ(post("/downloads/start", ask("ostrel", "windows-x64", "beta", "1.1.0"), mixer)->status, 200);
}

TEST_F(DevServiceTest, DownloadLimitPerAccount) {
  // A separate instance on the same state folder with a limit of two downloads. Its counts belong
  // to that instance, not to the suite's service.
  ServiceOptions options = test_options(state_dir_);
  options.download_limit = 2;
  auto limited = DevService::start(options);
  httplib::Client client(limited->api_url());
  auto login = client.Post("/auth/login", json{{"email", "producer@zelvanor.test"}, {"password", test_password}}.dump(),
                           "application/json");
  httplib::Headers auth{{"Authorization", "Bearer " + body_json(login)["accessToken"].get<std::string>()}};
  std::string ask = json{{"productId", "halvern"}, {"platform", "macos-universal"}, {"channel", "beta"}, {"version", "3.1.0"}}.dump();
  EXPECT_EQ(client.Post("/downloads/start", auth, ask, "application/json")->status, 200);
  EXPECT_EQ(client.Post("/downloads/start", auth, ask, "application/json")->status, 200);
  // The third start inside the window is refused with 429.
  auto refused = client.Post("/downloads/start", auth, ask, "application/json");
  EXPECT_EQ(refused->status, 429);
  std::string error = body_json(refused)["error"];
  // The message is lower-cased so the check does not depend on its capitalisation.
  std::transform(error.begin(), error.end(), error.begin(), ::tolower);
  EXPECT_NE(error.find("too many downloads"), std::string::npos) << error;
  // After an hour, sweep has dropped history entries older than the download window, so a start
  // succeeds again; the default window must therefore be an hour or less.
  advance_clock(1h);
  login = client.Post("/auth/login", json{{"email", "producer@zelvanor.test"}, {"password", test_password}}.dump(),
                      "application/json");
  auth = {{"Authorization", "Bearer " + body_json(login)["accessToken"].get<std::string>()}};
  EXPECT_EQ(client.Post("/downloads/start", auth, ask, "application/json")->status, 200);
}

TEST_F(DevServiceTest, DownloadDrills) {
  json release = manifest()["releases"][1];
  const std::string path = path_of(release["url"]);
  const size_t size = release["sizeBytes"];
  struct Case {
    const char* drill;
    bool answered;  // an HTTP response arrived
    int status;
    bool body_matches;
  };
  const std::vector<Case> cases = {
      {"404", true, 404, false},
      {"500", true, 500, false},
      {"reset", false, 0, false},
      {"truncated", false, 0, false},
      {"checksum-mismatch", true, 200, false},
      {"slow", true, 200, true},
  };
  // Sets the slow drill's rate to 1 MiB per second for this test; SetUp clears it before the next
  // one.
  ASSERT_EQ(post("/admin/drills", {{"slowBytesPerSecond", 1024 * 1024}})->status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drill);
    auto started = std::chrono::steady_clock::now();
    // The drill is chosen per request by a query parameter on the installer's fixed path.
    auto res = files()->Get((path + "?drill=" + c.drill).c_str());
    auto took = std::chrono::steady_clock::now() - started;
    // reset and truncated give no response, and for them the client must report a read error.
    ASSERT_EQ(static_cast<bool>(res), c.answered) << (res ? "" : httplib::to_string(res.error()));
    if (!res) {
      EXPECT_EQ(res.error(), httplib::Error::Read);
      continue;
    }
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body.size(), size) << "same length, so only the digest tells";
      EXPECT_EQ(sha256_hex(res->body) == release["sha256"], c.body_matches);
    }
    if (std::string(c.drill) == "slow") {  // ten slices a second at the chosen rate
      // A slice is a tenth of the rate, 104857 bytes here, and the check asks for at least 100 ms
      // per whole slice: a 2 MiB file floors to 20 slices, so at least two seconds.
      EXPECT_GE(took, std::chrono::milliseconds(100 * static_cast<long>(size / (1024 * 1024 / 10))));
    }
  }
}

TEST_F(DevServiceTest, DownloadDrillsFromTheAdminEndpointCountDownAndFilterByProduct) {
  json m = manifest();
  auto path_for = [&](const std::string& product) {
    for (const json& r : m["releases"])
      if (r["productId"] == product) return path_of(r["url"]);
    return std::string();
  };
  // The 500 drill gets two uses and is limited to one product; requests for other products are
  // unaffected and do not use up the count.
  auto set = post("/admin/drills", {{"download", "500"}, {"downloadTimes", 2}, {"downloadProductId", "ostrel"}});
  ASSERT_EQ(set->status, 200);
  EXPECT_EQ(body_json(set)["download"], "500");
  EXPECT_EQ(files()->Get(path_for("quivet").c_str())->status, 200);
  EXPECT_EQ(files()->Get(path_for("ostrel").c_str())->status, 500);
  EXPECT_EQ(files()->Get(path_for("ostrel").c_str())->status, 500);
  // Once the count is spent the request succeeds, and the drill state reads none again.
  EXPECT_EQ(files()->Get(path_for("ostrel").c_str())->status, 200);
  EXPECT_EQ(body_json(get("/admin/drills"))["download"], "none");

  // Signed download links obey the same drills, here chosen by header.
  std::string token = sign_in("producer@zelvanor.test");
  json link = body_json(post("/downloads/start",
                             {{"productId", "dunmere"}, {"platform", "windows-x64"}, {"channel", "stable"}, {"version", "1.2.0"}},
                             token));
  auto client = files();
  // A header drill on a signed link applies only to that request, and the next one succeeds.
  EXPECT_EQ(client->Get(path_of(link["downloadUrl"]).c_str(), {{"X-Dev-Drill", "404"}})->status, 404);
  EXPECT_EQ(client->Get(path_of(link["downloadUrl"]).c_str())->status, 200);
}

TEST_F(DevServiceTest, InstallerFilesAnswerRangesAgainstTheirValidators) {
  const json release = manifest()["releases"][2];
  const std::string path = path_of(release["url"]);
  const size_t size = release["sizeBytes"];
  auto whole = files()->Get(path.c_str());
  ASSERT_EQ(whole->status, 200);
  // The ETag is the file's sha256 in quotes and Last-Modified is an HTTP date; both serve as
  // If-Range validators below.
  const std::string etag = whole->get_header_value("ETag");
  const std::string modified = whole->get_header_value("Last-Modified");
  EXPECT_EQ(etag, "\"" + release["sha256"].get<std::string>() + "\"");
  EXPECT_TRUE(modified.ends_with(" GMT")) << modified;
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  const std::string& bytes = whole->body;
  const std::string total = "/" + std::to_string(size);

  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    size_t first;   // of the body sent
    size_t length;  // of the body sent; the whole file for 200
    std::string content_range;
  };
  const std::vector<Case> cases = {
      {"from an offset", {{"Range", "bytes=1000-"}}, 206, 1000, size - 1000, "bytes 1000-" + std::to_string(size - 1) + total},
      {"closed range", {{"Range", "bytes=10-19"}}, 206, 10, 10, "bytes 10-19" + total},
      {"end past the file", {{"Range", "bytes=5-99999999"}}, 206, 5, size - 5, "bytes 5-" + std::to_string(size - 1) + total},
      {"last bytes", {{"Range", "bytes=-100"}}, 206, size - 100, 100, "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total},
      {"matching ETag", {{"Range", "bytes=100-"}, {"If-Range", etag}}, 206, 100, size - 100, "bytes 100-" + std::to_string(size - 1) + total},
      {"matching date", {{"Range", "bytes=100-"}, {"If-Range", modified}}, 206, 100, size - 100, "bytes 100-" + std::to_string(size - 1) + total},
      {"other ETag", {{"Range", "bytes=100-"}, {"If-Range", "\"0123\""}}, 200, 0, size, ""},
      {"weak form of the ETag", {{"Range", "bytes=100-"}, {"If-Range", "W/" + etag}}, 200, 0, size, ""},
      {"several ranges", {{"Range", "bytes=0-9,20-29"}}, 200, 0, size, ""},
      {"start past the end", {{"Range", "bytes=" + std::to_string(size) + "-"}}, 416, 0, 0, "bytes */" + std::to_string(size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = files()->Get(path.c_str(), c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    ASSERT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    if (c.status == 416) {
      EXPECT_EQ(body_json(res)["error"], "The requested range lies outside the installer");
      continue;
    }
    EXPECT_EQ(res->get_header_value("ETag"), etag);
    EXPECT_EQ(res->body.size(), c.length);
    // Each partial body must be the exact slice of the whole file fetched first.
    EXPECT_TRUE(res->body == bytes.substr(c.first, c.length)) << "wrong bytes";
  }

  // A download link resumes the same way.
  json link = body_json(post("/downloads/start",
                             {{"productId", release["productId"]}, {"platform", release["platform"]},
                              {"channel", release["channel"]}, {"version", release["version"]}},
                             sign_in("producer@zelvanor.test")));
  // Resuming from byte 7 through a signed link: the first seven bytes plus the ranged body must
  // rebuild the file.
  auto resumed = files()->Get(path_of(link["downloadUrl"]).c_str(), {{"Range", "bytes=7-"}, {"If-Range", etag}});
  ASSERT_EQ(resumed->status, 206);
  EXPECT_EQ(bytes.substr(0, 7) + resumed->body, bytes);
}

TEST_F(DevServiceTest, TransfersCountBodyBytesPerInstallerAndTheThrottleHoldsTheRate) {
  const json release = manifest()["releases"][3];
  const std::string path = path_of(release["url"]);
  const std::string name = path.substr(path.rfind('/') + 1);
  const size_t size = release["sizeBytes"];
  // Counters are cleared first so only this test's requests are counted.
  ASSERT_EQ(api().Delete("/admin/transfers")->status, 200);
  EXPECT_EQ(body_json(get("/admin/transfers")), json({{"files", json::object()}}));

  ASSERT_EQ(files()->Get(path.c_str())->status, 200);
  ASSERT_EQ(files()->Get(path.c_str(), {{"Range", "bytes=100-"}})->status, 206);
  ASSERT_EQ(files()->Get((path + "?drill=404").c_str())->status, 404);  // sends no installer bytes
  // The truncated drill cuts the connection after half the file, size/2 bytes with integer
  // division, so the client gets no response.
  EXPECT_FALSE(files()->Get((path + "?drill=truncated").c_str()));
  json counted = body_json(get("/admin/transfers"))["files"];
  // Counts are keyed by file name: the whole file, the range from byte 100 and the truncated half,
  // in three requests. The 404 drill adds neither bytes nor a request.
  EXPECT_EQ(counted, json({{name, {{"bodyBytes", size + (size - 100) + size / 2}, {"requests", 3}}}}));

  // A throttle of 128 KiB/s: a 256 KiB range takes about two seconds, and
  // clearing the drills lifts it again.
  const size_t rate = 128 * 1024;
  auto set = post("/admin/drills", {{"throttleBytesPerSecond", rate}});
  ASSERT_EQ(set->status, 200);
  EXPECT_EQ(body_json(set)["throttleBytesPerSecond"], rate);
  // A rate below the allowed minimum, such as 100 bytes per second, is refused with 400.
  EXPECT_EQ(post("/admin/drills", {{"throttleBytesPerSecond", 100}})->status, 400);
  // The file must hold at least 256 KiB, or the range would be clipped and finish sooner.
  ASSERT_LE(2 * rate, size);
  auto started = std::chrono::steady_clock::now();
  auto slow = files()->Get(path.c_str(), {{"Range", "bytes=0-" + std::to_string(2 * rate - 1)}});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(slow->status, 206);
  EXPECT_EQ(slow->body.size(), 2 * rate);
  // 1900 ms instead of a full two seconds leaves slack for timer rounding.
  EXPECT_GE(took, 1900ms);
  ASSERT_EQ(api().Delete("/admin/drills")->status, 200);
  // Clearing the drills lifts the throttle, which then reads as null.
  EXPECT_TRUE(body_json(get("/admin/drills"))["throttleBytesPerSecond"].is_null());

  // Counters are reset again so no counts from this test remain on the shared service.
  ASSERT_EQ(api().Delete("/admin/transfers")->status, 200);
  EXPECT_EQ(body_json(get("/admin/transfers")), json({{"files", json::object()}}));
}

TEST_F(DevServiceTest, AdminDrillSettingsAreValidated) {
  struct Case {
    json body;
    const char* error;
  };
  // A known drill is set first, so the check below shows that refused settings leave it unchanged.
  ASSERT_EQ(post("/admin/drills", {{"manifest", "unsigned"}})->status, 200);
  // download must be a string, so the number 404 is refused. downloadTimes must be at least 1, and
  // the slow rate at least 1024. Unknown keys and non-object bodies are rejected too.
  const std::vector<Case> cases = {
      {{{"manifest", "forged"}}, "`manifest` must be one of none, tampered, unsigned, wrong-key-id, local-source"},
      {{{"download", 404}}, "`download` must be one of none, slow, 404, 500, reset, truncated, checksum-mismatch"},
      {{{"downloadTimes", 0}}, "`downloadTimes` must be a whole number from 1 up, or null for no limit"},
      {{{"slowBytesPerSecond", 10}}, "`slowBytesPerSecond` must be 1024 or more"},
      {{{"colour", "red"}}, "Unknown drill setting `colour`"},
      {json::array(), "The drill settings must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // A refused setting leaves the drills as they were.
    auto res = post("/admin/drills", c.body);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(body_json(res), json({{"error", c.error}}));
  }
  // After all the refusals the manifest drill is still unsigned and the download drill still none.
  json state = body_json(get("/admin/drills"));
  EXPECT_EQ(state["manifest"], "unsigned");
  EXPECT_EQ(state["download"], "none");
}

TEST_F(DevServiceTest, CorsForTheHubAndTheDevelopmentServer) {
  // The allowed origins are the app's custom scheme and the local development server under both
  // host names. Each is echoed back exactly, with no wildcard.
  for (const std::string origin : {"zelvanor://localhost", "http://127.0.0.1:5173", "http://localhost:5173"}) {
    SCOPED_TRACE(origin);
    auto preflight = api().Options("/me/products", {{"Origin", origin},
                                                    {"Access-Control-Request-Method", "GET"},
                                                    {"Access-Control-Request-Headers", "authorization,content-type"}});
    ASSERT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), origin);
    std::string allowed = preflight->get_header_value("Access-Control-Allow-Headers");
    EXPECT_NE(allowed.find("Authorization"), std::string::npos);
    EXPECT_NE(allowed.find("Content-Type"), std::string::npos);
    EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);

    auto res = api().Get("/releases/manifest", {{"Origin", origin}});
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
    // The source header must be exposed, or browser scripts could not read it.
    EXPECT_EQ(res->get_header_value("Access-Control-Expose-Headers"), "X-Software-Center-Manifest-Source");
  }
  // Any other origin gets a 403 preflight, and ordinary responses to it carry no allow-origin
  // header.
  const std::string stranger = "https://evil.example";
  auto preflight = api().Options("/me/products", {{"Origin", stranger}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(preflight->status, 403);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(api().Get("/releases/manifest", {{"Origin", stranger}})->has_header("Access-Control-Allow-Origin"));
  // A text/plain POST needs no preflight in a browser, so the server itself must refuse an admin
  // request from a foreign origin, and the drill stays none.
  auto admin = api().Post("/admin/drills", {{"Origin", stranger}}, R"({"manifest":"tampered"})", "text/plain");
  EXPECT_EQ(admin->status, 403);
  EXPECT_EQ(body_json(get("/admin/drills"))["manifest"], "none");
}

// Unknown API paths answer with a JSON error body, and the files server answers 404 for an
// installer that does not exist.
TEST_F(DevServiceTest, UnknownPathsAnswerJson) {
  auto res = get("/nothing/here");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body_json(res), json({{"error", "Not found"}}));
  EXPECT_EQ(files()->Get("/installers/none.pkg")->status, 404);
}

}  // namespace
}  // namespace devservice
