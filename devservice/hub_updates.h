// The Hub's own updates, as the maker's download host serves them: the feed
// "/hub/latest.json" and update archives (.tar.gz holding the program
// "zelvanor-hub") for a newer and an older version, signed with the service's
// minisign key, with drills for a bad signature, another key, a truncated
// archive and a stalled download.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace devservice {

struct HubUpdateOptions {
  // The program packed into the archives; when absent, a stand-in (this
  // service's own executable, which no Hub should run).
  std::optional<std::filesystem::path> program;
  std::string newer_version = "0.2.0";
  std::string older_version = "0.1.0";
};

// What the feed offers and how the archive misbehaves. Feed drills: "newer"
// (the default), "older", "current" (204 No Content). Archive drills: "none",
// "bad-signature", "other-key", "truncated", "stalled".
enum class FeedDrill { newer, older, no_content };
enum class ArchiveDrill { none, bad_signature, other_key, truncated, stalled };

std::optional<FeedDrill> parse_feed_drill(std::string_view name);
std::optional<ArchiveDrill> parse_archive_drill(std::string_view name);

class HubUpdates {
 public:
  // Makes (or reuses) the minisign keys in the state folder ("hub-update-key.pub"
  // and the unencrypted "hub-update-key.key", mode 0600; "hub-update-other.*"
  // for the other-key drill) and builds and signs both archives. Throws
  // std::runtime_error with the reason.
  HubUpdates(const std::filesystem::path& state_dir, HubUpdateOptions options);
  ~HubUpdates();

  // GET /hub/latest.json (query `drill` picks a feed or an archive drill for
  // this request) and GET /hub/<archive>. `files_url` is the server's own
  // "https://127.0.0.1:M".
  void install_file_routes(httplib::Server& files, const std::string& files_url);
  // GET, POST and DELETE /admin/hub-update: {"feed": name, "archive": name}
  // sets the drills for the following requests; DELETE clears them.
  void install_admin_routes(httplib::Server& api);

  // The public key as the Hub is configured with it: base64 of the .pub file.
  std::string configured_public_key() const;
  // Ends stalled downloads (at shutdown).
  void stop() { stopping_ = true; }

  struct Archive;

 private:
  void serve_feed(const httplib::Request& req, httplib::Response& res);
  void serve_archive(const httplib::Request& req, httplib::Response& res);

  std::string public_key_file_;
  std::unique_ptr<Archive> newer_;
  std::unique_ptr<Archive> older_;
  std::string files_url_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  FeedDrill feed_drill_ = FeedDrill::newer;
  ArchiveDrill archive_drill_ = ArchiveDrill::none;
};

}  // namespace devservice
