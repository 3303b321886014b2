/*
 * Builds and serves signed update archives for exercising an updater against known failures. The
 * constructor loads or creates two minisign key pairs in the state folder, packs one program into
 * two gzip tar archives, a newer and an older version, and signs each three ways.
 * install_file_routes adds a JSON feed and an archive download to the files server;
 * install_admin_routes adds a route on the API server that sets the feed and archive drills. Those
 * two drills are shared state under mutex_: the admin route writes them and serve_feed reads them.
 * serve_feed needs files_url_, which only install_file_routes sets, to build the archive link it
 * offers.
 */
#include "hub_updates.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "base/identity.h"
#include "http_guards.h"
#include "state_files.h"
#include "updater/minisign.h"
#include "updater/minisign_signer.h"

namespace devservice {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace minisign = hub::minisign;

// One offered version. bytes is a shared pointer so each download's content provider can hold its
// own reference for as long as it streams. The three signatures cover the same comment: a good
// one, one made with the right key over different bytes, and one made with a key the client was
// not given.
struct HubUpdates::Archive {
  std::string version;
  std::string file_name;
  std::shared_ptr<const std::string> bytes;
  std::string signature;            // by the service's key
  std::string bad_signature;        // by the service's key, over other bytes
  std::string other_key_signature;  // by another key
};

namespace {

using hub::identity::platform;
using hub::identity::program_name;
// A stalled download sends this much, then nothing until the client gives up.
constexpr std::size_t stalled_prefix_bytes = 64 * 1024;
// Upper bound on one stalled download, so a client that never gives up still frees the worker in
// the end.
constexpr auto longest_stall = std::chrono::minutes(5);

// Packs the program into an in-memory gzip tar holding one executable (0755) entry named
// program_name, stamped with the current time. The write callback appends each block to out
// through the client-data pointer and returns the full length, so libarchive sees every write
// taken. Any failure throws, and the writer is freed on each path.
std::string tar_gz(const std::string& program) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  auto append = [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    archive_write_free(writer);
    throw std::runtime_error("cannot pack the Hub update archive");
  }
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, std::string(program_name).c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  archive_entry_set_size(entry, static_cast<la_int64_t>(program.size()));
  archive_entry_set_mtime(entry, std::time(nullptr), 0);
  // The entry counts as written only when the header succeeds and the data call reports the
  // program's whole size.
  const bool written = archive_write_header(writer, entry) == ARCHIVE_OK &&
                       archive_write_data(writer, program.data(), program.size()) ==
                           static_cast<la_ssize_t>(program.size());
  archive_entry_free(entry);
  // out is complete only after the close, so a failed close is treated like a failed write.
  const bool closed = archive_write_close(writer) == ARCHIVE_OK;
  archive_write_free(writer);
  if (!written || !closed) throw std::runtime_error("cannot pack the Hub update archive");
  return out;
}

// The key pair stored as "<name>.key" and "<name>.pub", made on first use.
minisign::KeyPair key_pair(const fs::path& dir, const std::string& name) {
  // An existing secret key that cannot be parsed stops start-up instead of being replaced, and the
  // message says to remove it. The .pub file is rewritten only when it differs from what the
  // secret key yields, so a missing or stale one is restored. A new pair writes the secret first,
  // so a stop between the two writes leaves a state the next run repairs.
  const fs::path secret_file = dir / (name + ".key");
  if (auto text = read_file(secret_file)) {
    auto pair = minisign::read_secret_key_file(*text);
    if (!pair) throw std::runtime_error(secret_file.string() + ": " + pair.error + "; remove it to make a new key");
    if (read_file(dir / (name + ".pub")) != minisign::public_key_file(*pair.value))
      write_file_atomic(dir / (name + ".pub"), minisign::public_key_file(*pair.value), 0644);
    return *pair.value;
  }
  minisign::KeyPair pair = minisign::generate_key_pair();
  write_file_atomic(secret_file, minisign::secret_key_file(pair), 0600);
  write_file_atomic(dir / (name + ".pub"), minisign::public_key_file(pair), 0644);
  return pair;
}

// Current time in UTC, as year-month-day, a T, hours:minutes:seconds and a Z; the 20-character
// result fits the 32-byte buffer.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// The feed name "current" maps to no_content, which serve_feed answers with 204. Unknown names
// give nullopt so callers can refuse them.
std::optional<FeedDrill> parse_feed_drill(std::string_view name) {
  if (name == "newer") return FeedDrill::newer;
  if (name == "older") return FeedDrill::older;
  if (name == "current") return FeedDrill::no_content;
  return std::nullopt;
}

std::optional<ArchiveDrill> parse_archive_drill(std::string_view name) {
  if (name == "none") return ArchiveDrill::none;
  if (name == "bad-signature") return ArchiveDrill::bad_signature;
  if (name == "other-key") return ArchiveDrill::other_key;
  if (name == "truncated") return ArchiveDrill::truncated;
  if (name == "stalled") return ArchiveDrill::stalled;
  return std::nullopt;
}

// Both key pairs are loaded or made before anything else, so the public key reported later matches
// the files in the state folder. With no program given, /proc/self/exe names the running
// executable. An unreadable or empty program throws, since an empty archive would be useless.
HubUpdates::HubUpdates(const fs::path& state_dir, HubUpdateOptions options) {
  const minisign::KeyPair key = key_pair(state_dir, "hub-update-key");
  const minisign::KeyPair other = key_pair(state_dir, "hub-update-other");
  public_key_file_ = minisign::public_key_file(key);

  const fs::path program_path = options.program.value_or(fs::read_symlink("/proc/self/exe"));
  auto program = read_file(program_path);
  if (!program || program->empty()) throw std::runtime_error("cannot read the Hub program " + program_path.string());

  // Both versions pack the same program bytes; they differ in file name, version and signature
  // comment. The comment "timestamp:<seconds>\tfile:<name>" is part of every signature made here.
  auto make = [&](const std::string& version) {
    auto archive = std::make_unique<Archive>();
    archive->version = version;
    archive->file_name = std::string(program_name) + "-" + version + "-" + std::string(platform) + ".tar.gz";
    archive->bytes = std::make_shared<const std::string>(tar_gz(*program));
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + archive->file_name;
    archive->signature = minisign::sign(key, *archive->bytes, comment);
    archive->bad_signature = minisign::sign(key, *archive->bytes + "tampered", comment);
    archive->other_key_signature = minisign::sign(other, *archive->bytes, comment);
    return archive;
  };
  newer_ = make(options.newer_version);
  older_ = make(options.older_version);
}

HubUpdates::~HubUpdates() = default;

// The whole public key file text, base64-encoded, in the same encoding the feed uses for
// signatures.
std::string HubUpdates::configured_public_key() const { return minisign::base64_encode(public_key_file_); }

// The drills are copied under the lock and the lock is then released, so building the answer never
// holds mutex_. A ?drill= value is matched against feed names first, then archive names, so it
// overrides only one of the two. For example, ?drill=older offers the older archive with whatever
// archive drill the admin route set, and an unknown name gets 400.
void HubUpdates::serve_feed(const httplib::Request& req, httplib::Response& res) {
  FeedDrill feed;
  ArchiveDrill archive;
  {
    std::lock_guard lock(mutex_);
    feed = feed_drill_;
    archive = archive_drill_;
  }
  if (req.has_param("drill")) {
    const std::string name = req.get_param_value("drill");
    if (auto f = parse_feed_drill(name)) {
      feed = *f;
    } else if (auto a = parse_archive_drill(name)) {
      archive = *a;
    } else {
      res.status = 400;
      res.set_content(json{{"error", "Unknown Hub update drill '" + name + "'"}}.dump(), "application/json");
      return;
    }
  }
  // Set before the 204 branch too, so no answer from this feed is cached and each check sees the
  // current drill.
  res.set_header("Cache-Control", "no-store");
  if (feed == FeedDrill::no_content) {
    res.status = 204;
    return;
  }
  const Archive& offered = feed == FeedDrill::older ? *older_ : *newer_;
  const std::string* signature = &offered.signature;
  if (archive == ArchiveDrill::bad_signature) signature = &offered.bad_signature;
  if (archive == ArchiveDrill::other_key) signature = &offered.other_key_signature;
  // Truncated and stalled travel in the link's query, because serve_archive takes its drill from
  // the download request, not from shared state.
  std::string url = files_url_ + "/hub/" + offered.file_name;
  if (archive == ArchiveDrill::truncated) url += "?drill=truncated";
  if (archive == ArchiveDrill::stalled) url += "?drill=stalled";
  json body = {{"version", offered.version},
               {"notes", "Zelvanor Hub " + offered.version + " from the development service."},
               {"pub_date", utc_now()},
               {"platforms", {{std::string(platform), {{"url", url}, {"signature", minisign::base64_encode(*signature)}}}}}};
  res.set_content(body.dump(), "application/json");
}

// Only the two known file names are served. An unknown ?drill= here falls back to none instead of
// 400. The full size is always announced, and the provider sends at most limit bytes in pieces of
// up to 64 KiB. For example, a 1,000,000-byte archive under truncated sends 500,000 bytes and then
// returns false.
void HubUpdates::serve_archive(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1].str();
  const Archive* archive = name == newer_->file_name ? newer_.get() : name == older_->file_name ? older_.get() : nullptr;
  if (!archive) {
    res.status = 404;
    res.set_content(json{{"error", "No such Hub update"}}.dump(), "application/json");
    return;
  }
  ArchiveDrill drill = ArchiveDrill::none;
  if (req.has_param("drill")) drill = parse_archive_drill(req.get_param_value("drill")).value_or(ArchiveDrill::none);
  // Copied into the provider so the bytes stay alive for the whole download.
  std::shared_ptr<const std::string> bytes = archive->bytes;
  res.set_content_provider(
      bytes->size(), "application/gzip",
      [this, bytes, drill](size_t offset, size_t length, httplib::DataSink& sink) {
        // Lets a stopping service end every running download at once instead of waiting out a
        // stall.
        if (stopping_) return false;
        std::size_t limit = bytes->size();
        if (drill == ArchiveDrill::truncated) limit = bytes->size() / 2;
        if (drill == ArchiveDrill::stalled) limit = std::min(bytes->size(), stalled_prefix_bytes);
        if (offset < limit) return sink.write(bytes->data() + offset, std::min({length, limit - offset, std::size_t{65536}}));
        if (drill == ArchiveDrill::stalled) {
          // Sends nothing more while the client waits, until it gives up.
          const auto until = std::chrono::steady_clock::now() + longest_stall;
          // Polls every 20 ms and ends on whichever comes first: the service stopping, the client
          // going away (the sink stops being writable), or longest_stall passing.
          while (!stopping_ && sink.is_writable() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;  // ends the connection short of the announced length
      });
}

// Must run before any feed is served, since files_url_ is the base of every offered link. The
// pattern allows only letters, digits, dots, underscores and hyphens before .tar.gz, so a name
// never holds a slash.
void HubUpdates::install_file_routes(httplib::Server& files, const std::string& files_url) {
  files_url_ = files_url;
  files.Get("/hub/latest.json", [this](const httplib::Request& req, httplib::Response& res) { serve_feed(req, res); });
  files.Get(R"(/hub/([A-Za-z0-9._-]+\.tar\.gz))",
            [this](const httplib::Request& req, httplib::Response& res) { serve_archive(req, res); });
}

// GET only reports. DELETE resets to newer/none. POST takes an optional "feed" and an optional
// "archive", each a known name as a string. The body is parsed without exceptions, so malformed
// JSON is simply not an object. New values are stored only after both checks pass, so a 400 leaves
// the state unchanged. The lock covers the reply, so the reported state is the one just set.
void HubUpdates::install_admin_routes(httplib::Server& api) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (req.method == "DELETE") {
      feed_drill_ = FeedDrill::newer;
      archive_drill_ = ArchiveDrill::none;
    } else if (req.method == "POST") {
      json body = json::parse(req.body, nullptr, false);
      FeedDrill feed = feed_drill_;
      ArchiveDrill archive = archive_drill_;
      bool valid = body.is_object();
      if (valid && body.contains("feed")) {
        auto parsed = body["feed"].is_string() ? parse_feed_drill(body["feed"].get<std::string>()) : std::nullopt;
        valid = parsed.has_value();
        feed = parsed.value_or(feed);
      }
      if (valid && body.contains("archive")) {
        auto parsed = body["archive"].is_string() ? parse_archive_drill(body["archive"].get<std::string>()) : std::nullopt;
        valid = parsed.has_value();
        archive = parsed.value_or(archive);
      }
      if (!valid) {
        res.status = 400;
        res.set_content(json{{"error", "Expected {\"feed\": \"newer\"|\"older\"|\"current\", \"archive\": "
                                       "\"none\"|\"bad-signature\"|\"other-key\"|\"truncated\"|\"stalled\"}"}}
                            .dump(),
                        "application/json");
        return;
      }
      feed_drill_ = feed;
      archive_drill_ = archive;
    }
    // Indexed by each enum's numeric value, so these arrays must list names in the order the enums
    // declare them.
    static constexpr const char* feed_names[] = {"newer", "older", "current"};
    static constexpr const char* archive_names[] = {"none", "bad-signature", "other-key", "truncated", "stalled"};
    res.set_content(json{{"feed", feed_names[static_cast<int>(feed_drill_)]},
                         {"archive", archive_names[static_cast<int>(archive_drill_)]},
                         {"newerVersion", newer_->version},
                         {"olderVersion", older_->version},
                         {"publicKey", configured_public_key()}}
                        .dump(),
                    "application/json");
  };
  api.Get("/admin/hub-update", handler);
  // POST and DELETE take their body through the capped reader, so a bodiless DELETE is answered at
  // once; GET has no body to read.
  api.Post("/admin/hub-update", with_capped_body(handler));
  api.Delete("/admin/hub-update", with_capped_body(handler));
}

}  // namespace devservice
