/*
 * Runs the updater facility's commands end to end against a loopback HTTPS server that serves a
 * JSON feed offering 0.2.0 and a tar.gz archive signed with a freshly generated key. The fixture
 * writes the old program into a temporary folder and builds the facility on a config that points
 * at the server, the key and that file. Each test then goes through `call`, which collects the
 * reply and every channel message sent on the way. The tests check the offer record, the order and
 * totals of the streamed download events, the replacement of the program file, that a downloaded
 * archive can be installed only once, and the exact error texts for bad arguments.
 */
#include "shell/updater_facility.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installer/testing/https_server.h"
#include "updater/minisign_signer.h"
#include "updater/test_archive.h"
#include "updater/test_files.h"

namespace hub {
namespace {

using nlohmann::json;
using hub::testing::read_file;
using hub::testing::write_file;

// The facility's commands against a real feed on a loopback HTTPS server,
// with the worker and the main thread folded into the calling thread.
class UpdaterCommands : public ::testing::Test {
 protected:
  // Members are initialised before SetUp runs, so the key, archive and signature already exist
  // when the routes below capture them.
  void SetUp() override {
    pki_ = hub::testing::make_test_pki(dir_.path());
    server_ = std::make_unique<hub::testing::HttpsServer>(pki_);
    // The feed is built on each request, so `server_->url` is read once the server is running; its
    // one platform entry matches the platform in the config.
    server_->routes().Get("/hub/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(json{{"version", "0.2.0"},
                           {"notes", "Notes"},
                           {"pub_date", "2026-12-15T09:00:00Z"},
                           {"platforms",
                            {{"macos-universal",
                              {{"url", server_->url("/hub/hub.tar.gz")}, {"signature", minisign::base64_encode(signature_)}}}}}}
                          .dump(),
                      "application/json");
    });
    server_->routes().Get("/hub/hub.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/gzip");
    });
    // Routes are registered before the server starts so that no request can arrive unanswered.
    server_->start();
    // The running program's file starts as the 0.1.9 build; the tests compare it with
    // `old_program_` or `new_program_` to see whether an install took place.
    write_file(dir_ / "zelvanor-hub", old_program_);
    // The running version 0.1.9 is below the feed's 0.2.0, so check offers an update, and the test
    // CA file lets the client trust the loopback server's certificate.
    UpdaterConfig config{server_->url("/hub/latest.json"), minisign::base64_encode(minisign::public_key_file(key_)),
                         "0.1.9", "macos-universal", pki_.ca_file, dir_ / "zelvanor-hub", "zelvanor-hub"};
    // Because every task runs inline, the facility has already replied by the time
    // `facility_->call` returns, which `call` relies on.
    auto now = [](Task task) { task(); };
    facility_ = std::make_unique<UpdaterFacility>(config, resources_, now, now);
  }

  // Answers {ok, value} of one call, with the channel messages it sent.
  std::pair<bool, json> call(std::string_view command, const json& args) {
    // Stays empty when the command sends no reply at all.
    std::optional<Reply> answer;
    facility_->call(command, args, [&](Reply r) { answer = std::move(r); },
                    [&](std::uint64_t id, const std::string& text) {
                      // The tests name channel 5 in every `onEvent`, so a message for any other id
                      // is a failure.
                      EXPECT_EQ(id, 5u);
                      messages_.push_back(json::parse(text));
                    });
    EXPECT_TRUE(answer) << command << " did not reply";
    // A missing reply gives {false, null} instead of parsing text that was never sent.
    return answer ? std::pair{answer->ok, json::parse(answer->json)} : std::pair{false, json()};
  }

  // Declared first, so the folder is created before the server and files that use it and is
  // removed after them.
  hub::testing::TempDir dir_;
  hub::testing::TestPki pki_;
  std::unique_ptr<hub::testing::HttpsServer> server_;
  minisign::KeyPair key_ = minisign::generate_key_pair();
  std::string old_program_ = hub::testing::fake_program("0.1.9");
  std::string new_program_ = hub::testing::fake_program("0.2.0");
  // The archive holds the new program under the program name, which is what an install must put in
  // place of the old file.
  std::string archive_ = hub::testing::make_tar_gz({{"zelvanor-hub", new_program_}});
  // Signs the exact archive bytes that the server serves, so verification passes only if the
  // download arrives unchanged.
  std::string signature_ = minisign::sign(key_, archive_, "zelvanor-hub 0.2.0");
  // Holds the objects behind the resource ids (`rid`) that the commands hand out and take back.
  ResourceTable resources_;
  std::unique_ptr<UpdaterFacility> facility_;
  // Gathers the messages of every call in one test, which lets a test check that failing calls
  // sent none.
  std::vector<json> messages_;
};

TEST_F(UpdaterCommands, CheckThenDownloadAndInstallStreamsEventsInOrder) {
  auto [ok, record] = call("plugin:updater|check", {{"timeout", 7000}});
  ASSERT_TRUE(ok) << record;
  EXPECT_EQ(record["version"], "0.2.0");
  EXPECT_EQ(record["currentVersion"], "0.1.9");
  EXPECT_EQ(record["date"], "2026-12-15T09:00:00Z");
  EXPECT_EQ(record["body"], "Notes");
  EXPECT_EQ(record["rawJson"]["version"], "0.2.0");
  // The offer is kept by the facility as a resource, and later commands refer to it by this id.
  ASSERT_TRUE(record["rid"].is_number_unsigned());

  auto [installed, result] =
      call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:5"}, {"rid", record["rid"]}, {"timeout", 120000}});
  ASSERT_TRUE(installed) << result;
  EXPECT_TRUE(result.is_null());
  EXPECT_EQ(read_file(dir_ / "zelvanor-hub"), new_program_);

  // The least a download can send: Started, at least one Progress, Finished and the end marker.
  ASSERT_GE(messages_.size(), 4u);
  // Messages carry consecutive indices from 0, so a lost or reordered message shows up here.
  for (std::size_t i = 0; i < messages_.size(); ++i) EXPECT_EQ(messages_[i]["index"], i);
  EXPECT_EQ(messages_.front()["message"], json::parse(R"({"event":"Started","data":{"contentLength":)" +
                                                      std::to_string(archive_.size()) + "}}"));
  EXPECT_EQ(messages_[messages_.size() - 2]["message"], json::parse(R"({"event":"Finished"})"));
  // The end marker carries only its index and `end: true`, and no message.
  EXPECT_EQ(messages_.back(), json::parse(R"({"index":)" + std::to_string(messages_.size() - 1) + R"(,"end":true})"));
  std::uint64_t total = 0;
  // Everything between Started and Finished must be Progress; with 5 messages, indices 1 and 2 are
  // checked, 3 is Finished and 4 is the end marker.
  for (std::size_t i = 1; i + 2 < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i]["message"]["event"], "Progress");
    total += messages_[i]["message"]["data"]["chunkLength"].get<std::uint64_t>();
  }
  // The chunk lengths must add up to the archive's size, so every byte is reported exactly once.
  EXPECT_EQ(total, archive_.size());
}

TEST_F(UpdaterCommands, DownloadThenInstallTakesTheBytesOnce) {
  auto [ok, record] = call("plugin:updater|check", json::object());
  ASSERT_TRUE(ok);
  // On success the value is the id of the downloaded bytes, held as a resource of their own.
  auto [downloaded, bytes_rid] = call("plugin:updater|download", {{"onEvent", "__CHANNEL__:5"}, {"rid", record["rid"]}});
  ASSERT_TRUE(downloaded) << bytes_rid;
  EXPECT_EQ(read_file(dir_ / "zelvanor-hub"), old_program_) << "downloading installs nothing";
  auto [installed, nothing] = call("plugin:updater|install", {{"updateRid", record["rid"]}, {"bytesRid", bytes_rid}});
  ASSERT_TRUE(installed) << nothing;
  EXPECT_EQ(read_file(dir_ / "zelvanor-hub"), new_program_);
  // The first install used up the bytes resource, so the same `bytesRid` is now unknown; the error
  // shows the id as its JSON text.
  auto [again, error] = call("plugin:updater|install", {{"updateRid", record["rid"]}, {"bytesRid", bytes_rid}});
  EXPECT_FALSE(again);
  EXPECT_EQ(error, "resource id " + bytes_rid.dump() + " is not valid");
}

TEST_F(UpdaterCommands, RefusesUnreadableArguments) {
  auto [ok, record] = call("plugin:updater|check", json::object());
  ASSERT_TRUE(ok);
  // A valid update id, so any failure below comes from the other argument.
  const json rid = record["rid"];
  // An out-of-range or malformed timeout, a missing or unparsable channel, an unknown id, an
  // update id passed as bytes, and a missing `bytesRid` are each refused with their own text.
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"plugin:updater|check", {{"timeout", "soon"}},
       "invalid args `timeout` for command `plugin:updater|check`: invalid value: \"soon\", expected milliseconds from 0 to 86400000"},
      {"plugin:updater|download_and_install", {{"rid", rid}},
       "invalid args `onEvent` for command `plugin:updater|download_and_install`: missing required key `onEvent`"},
      {"plugin:updater|download", {{"onEvent", "__CHANNEL__:x"}, {"rid", rid}},
       "invalid args `onEvent` for command `plugin:updater|download`: invalid value: \"__CHANNEL__:x\", expected a channel"},
      {"plugin:updater|download", {{"onEvent", "__CHANNEL__:5"}, {"rid", 999}}, "resource id 999 is not valid"},
      {"plugin:updater|install", {{"updateRid", rid}, {"bytesRid", rid}},
       "resource id " + rid.dump() + " is not valid"},
      {"plugin:updater|install", {{"updateRid", rid}},
       "invalid args `bytesRid` for command `plugin:updater|install`: missing required key `bytesRid`"},
  };
  for (const auto& c : cases) {
    auto [accepted, error] = call(c.command, c.args);
    EXPECT_FALSE(accepted) << c.command << " " << c.args;
    EXPECT_EQ(error, c.error);
  }
  // No refused call sent a channel message or replaced the program file.
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(read_file(dir_ / "zelvanor-hub"), old_program_);
}

}  // namespace
}  // namespace hub
