#include "installer/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/home_folder.h"
#include "base/os_error.h"
#include "base/text.h"
#include "base/utf8.h"
#include "installer/body_pipeline.h"
#include "installer/file_name.h"
#include "installer/http_get.h"
#include "installer/partial_file.h"
#include "installer/sha256.h"
#include "installer/staged_file.h"
#include "installer/text.h"

namespace hub {
namespace fs = std::filesystem;
namespace {

using Done = Outcome<std::monostate>;

std::optional<std::uint64_t> free_space_for(fs::path dir);

// Hands the caller's events out, progress no more often than it asked.
class Events {
 public:
  explicit Events(const DownloadControl& control) : control_(control) {}

  void emit(DownloadStage stage, const DownloadProgress& progress) {
    if (control_.on_event) control_.on_event(InstallerDownloadEvent{stage, progress});
    last_ = std::chrono::steady_clock::now();
  }
  void progress(const DownloadProgress& progress) {
    if (!control_.on_event) return;
    if (std::chrono::steady_clock::now() - last_ < control_.progress_interval) return;
    emit(DownloadStage::progress, progress);
  }

 private:
  const DownloadControl& control_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Creates the download folder and remembers which folders were new, so a
// download that leaves nothing behind can also take those away again.
class Folders {
 public:
  explicit Folders(fs::path dir) : dir_(std::move(dir)) {}

  Done make() {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir_; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      missing.push_back(p);
      if (!p.has_relative_path()) break;
    }
    fs::create_directories(dir_, ec);
    if (ec) return Done::fail(os_error_text(ec.value()));
    created_.insert(created_.end(), missing.begin(), missing.end());
    return Done::ok({});
  }

  // Removes the folders this download made, while they are empty.
  void undo() {
    for (const auto& dir : created_) ::rmdir(dir.c_str());
    created_.clear();
  }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::vector<fs::path> created_;  // deepest first
};

// "bytes <first>-<last>/<total>" of a partial answer.
struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = parse_decimal(text.substr(0, dash));
  const auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
  const auto total = parse_decimal(text.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Where a resumed download picks up: the held partial file and what it holds.
struct Kept {
  std::uint64_t bytes = 0;
  ResumeRecord record;
};

// The body of one request: checked against the release's size and the free
// space, staged under a hidden name (the named partial file when the server
// names its file, so that a cut can be resumed; an unnamed file otherwise),
// stored and hashed on the pipeline's thread.
class InstallerBody final : public BodySink {
 public:
  InstallerBody(const ProductRelease& release, const DownloadOptions& options, Events& events, Folders& folders,
                const PartialPaths& paths, const std::string& file_name, std::optional<PartialFile>& partial,
                const std::optional<Kept>& kept, std::string expected)
      : release_(release), options_(options), events_(events), folders_(folders), paths_(paths),
        file_name_(file_name), partial_(partial), kept_(kept), expected_(std::move(expected)) {}

  bool start_response(const ResponseHead& head) override {
    started_ = true;
    std::optional<std::uint64_t> total = head.content_length;
    bool resuming = false;
    if (kept_ && head.status == 206) {
      const auto range = parse_content_range(head.content_range);
      const auto& record = kept_->record;
      const bool matches =
          range && range->first == kept_->bytes && range->last + 1 == range->total &&
          (!record.total_bytes || *record.total_bytes == range->total) &&
          (!head.content_length || *head.content_length == range->total - kept_->bytes) &&
          (head.etag.empty() || record.etag.empty() || head.etag == record.etag) &&
          (head.last_modified.empty() || record.last_modified.empty() || !record.etag.empty() ||
           head.last_modified == record.last_modified);
      if (!matches) {
        // Not the rest of the bytes we kept: they are dropped and the whole
        // file is asked for again.
        restart_ = true;
        error_ = "The server's partial answer does not continue the kept download";
        return false;
      }
      resuming = true;
      total = range->total;
    }
    const std::uint64_t resumed_from = resuming ? kept_->bytes : 0;
    const auto& limit = release_.size_bytes;
    if (limit && total && *total > *limit) return too_large();
    // Only the bytes still to come need room.
    std::optional<std::uint64_t> to_come = head.content_length;
    if (!to_come && limit) to_come = *limit - std::min(*limit, resumed_from);
    if (to_come && !enough_space(*to_come)) return false;

    if (!resuming) {
      ResumeRecord record{head.etag, head.last_modified, expected_, total};
      if (!record.if_range().empty()) {
        if (!use_partial(record)) return false;
      } else {
        // Nothing a later request could resume on: keep nothing under any name.
        if (partial_) partial_->remove();
        partial_.reset();
        auto staged = StagedFile::create(options_.download_dir);
        if (!staged) return fail(staged.error);
        staged_.emplace(std::move(*staged.value));
      }
    }
    progress_ = DownloadProgress{resumed_from, total, resumed_from};
    int kept_fd = -1;
    if (partial_) kept_fd = partial_->fd();
    pipeline_.emplace(
        [this](const char* data, std::size_t size) {
          return partial_ ? partial_->append(data, size) : staged_->append(data, size);
        },
        kept_fd, resumed_from);
    events_.emit(DownloadStage::started, progress_);
    return true;
  }

  bool write(const char* data, std::size_t size) override {
    const auto& limit = release_.size_bytes;
    if (limit && size > *limit - progress_.received_bytes) return too_large();
    progress_.received_bytes += size;
    if (!pipeline_->add(data, size)) return fail(pipeline_->drain().error);
    events_.progress(progress_);
    return true;
  }

  void idle() override {
    if (pipeline_) pipeline_->flush_if_due();
  }

  void error_status(long code) override {
    // The kept bytes lie past the end of what the server has now.
    if (code == 416 && kept_) restart_ = true;
  }

  std::string error() const override { return error_; }

  bool started() const { return started_; }
  bool restart() const { return restart_; }
  bool was_too_large() const { return too_large_; }
  const DownloadProgress& progress() const { return progress_; }

  // The digest of the whole file, once everything received is stored.
  Outcome<std::string> finish() { return pipeline_->finish(); }

  // Stores what has arrived and stops the pipeline; whatever reached the
  // partial file stays there.
  void stop() {
    if (pipeline_) (void)pipeline_->drain();
    pipeline_.reset();
  }

  Done publish(const fs::path& final_path) {
    if (partial_) {
      auto published = partial_->publish(final_path);
      partial_.reset();
      return published;
    }
    return staged_->publish(final_path);
  }

 private:
  bool use_partial(const ResumeRecord& record) {
    if (!partial_) {
      if (auto made = folders_.make(); !made) return fail(made.error);
      auto opened = PartialFile::open(paths_, file_name_, true);
      if (!opened) return fail(opened.error);
      partial_ = std::move(*opened.value);
    }
    if (auto cut = partial_->truncate(0); !cut) return fail(cut.error);
    if (auto written = partial_->write_record(record); !written) return fail(written.error);
    return true;
  }

  bool enough_space(std::uint64_t needed) {
    const auto free = options_.free_space ? options_.free_space(options_.download_dir)
                                          : free_space_for(options_.download_dir);
    if (!free || needed <= *free) return true;
    return fail("Installer for " + release_.product_id + " " + release_.version + " needs " +
                std::to_string(needed) + " bytes, but there is not enough disk space in " +
                options_.download_dir.string() + " (" + std::to_string(*free) + " bytes free)");
  }

  bool too_large() {
    too_large_ = true;
    return fail("Installer for " + release_.product_id + " " + release_.version + " is larger than the " +
                std::to_string(*release_.size_bytes) + " bytes its release states");
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  const ProductRelease& release_;
  const DownloadOptions& options_;
  Events& events_;
  Folders& folders_;
  const PartialPaths& paths_;
  const std::string& file_name_;
  std::optional<PartialFile>& partial_;
  const std::optional<Kept>& kept_;
  std::string expected_;

  std::optional<StagedFile> staged_;
  std::optional<BodyPipeline> pipeline_;  // after what it stores to: it stops first
  DownloadProgress progress_;
  bool started_ = false;
  bool restart_ = false;
  bool too_large_ = false;
  std::string error_;
};

// The SHA-256 of the first `size` bytes of `fd`, lower-case hexadecimal.
Outcome<std::string> digest_of(int fd, std::uint64_t size) {
  Sha256 hash;
  if (auto read = hash_file_start(hash, fd, size); !read) return Outcome<std::string>::fail(read.error);
  return Outcome<std::string>::ok(lower_hex(hash.finish()));
}

// The size of the regular file at `path` when its digest is `expected`.
std::optional<std::uint64_t> verified_file_size(const fs::path& path, const std::string& expected,
                                                std::optional<std::uint64_t> stated_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint64_t> answer;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!stated_size || *stated_size == size) {
      const auto digest = digest_of(fd, size);
      if (digest && *digest.value == expected) answer = size;
    }
  }
  ::close(fd);
  return answer;
}

// Bytes free to this user on the file system that will hold `dir`, which need
// not exist yet; none when that cannot be told.
std::optional<std::uint64_t> free_space_for(fs::path dir) {
  std::error_code ec;
  dir = fs::absolute(dir, ec);
  if (ec) return std::nullopt;
  while (true) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) == 0) return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

}  // namespace

fs::path installer_download_dir_for(const std::optional<fs::path>& home, const fs::path& temp_dir) {
  const fs::path base = home ? *home / "Downloads" : temp_dir;
  return base / "Zelvanor" / "Hub";
}

fs::path installer_download_dir() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  const std::optional<std::string> home = user_home_folder();
  return installer_download_dir_for(home ? std::optional<fs::path>(*home) : std::nullopt, temp);
}

DownloadOptions default_download_options() {
  DownloadOptions options;
  options.download_dir = installer_download_dir();
#if HUB_DEV_BUILD
  // Development builds only: lets the Hub fetch from the development account
  // service, whose certificate no system store knows. Release builds never
  // look at this variable.
  if (const char* ca = std::getenv("HUB_DEV_CA_FILE"); ca && *ca) options.extra_ca_file = fs::path(ca);
#endif
  return options;
}

namespace {

using Result = Outcome<DownloadResult>;

// One download of one release, from the checks to the answer.
class InstallerDownload {
 public:
  InstallerDownload(const ProductRelease& release, std::string address, const DownloadOptions& options,
                    const DownloadControl& control)
      : release_(release), address_(std::move(address)), options_(options), control_(control), events_(control),
        folders_(options.download_dir), file_name_(installer_file_name(release)),
        paths_(partial_paths(options.download_dir, file_name_)), final_path_(options.download_dir / file_name_),
        expected_(ascii_lower(release.sha256)) {}

  Result run() {
    if (cancelled()) return Result::fail(std::string(download_cancelled_message));
    if (const auto size = verified_file_size(final_path_, expected_, release_.size_bytes)) {
      events_.emit(DownloadStage::reused, DownloadProgress{*size, *size, 0});
      return answer(*size);
    }
    // A second try only when the first could not build on the kept bytes.
    for (int attempt = 0;; ++attempt) {
      bool again = false;
      auto result = attempt_once(attempt == 0, again);
      if (!again || attempt > 0) return result;
    }
  }

 private:
  // `again` is set when the kept bytes turned out unusable and were dropped,
  // and a fresh request is worth making.
  Result attempt_once(bool may_resume, bool& again) {
    std::optional<PartialFile> partial;
    std::optional<Kept> kept;
    if (auto opened = PartialFile::open(paths_, file_name_, false); !opened) {
      return Result::fail(opened.error);
    } else if (*opened.value) {
      partial = std::move(*opened.value);
      kept = usable_kept_bytes(*partial);
      if (!kept || !may_resume) {
        partial->remove();
        partial.reset();
        kept.reset();
      }
    }
    if (kept && kept->record.total_bytes && kept->bytes == *kept->record.total_bytes) {
      // Everything arrived before; only publishing was left undone.
      return finish_complete(*partial, kept->bytes, again);
    }

    HttpGetOptions http;
    http.extra_ca_file = options_.extra_ca_file;
    http.stall_limit = options_.stall_limit;
    http.cancel = control_.cancel.get();
    if (kept) {
      http.headers.push_back("Range: bytes=" + std::to_string(kept->bytes) + "-");
      http.headers.push_back("If-Range: " + kept->record.if_range());
    }
    InstallerBody body(release_, options_, events_, folders_, paths_, file_name_, partial, kept, expected_);
    const auto fetched = http_get(address_, http, body);
    if (!fetched) {
      body.stop();
      if (fetched.error == download_cancelled_message) {
        drop(partial);
        return Result::fail(fetched.error);
      }
      if (body.restart()) {
        drop(partial);
        again = true;
        return Result::fail(fetched.error);
      }
      // Kept for the next attempt, unless nothing worth keeping arrived.
      if (partial && (body.was_too_large() || partial->size() == 0)) drop(partial);
      return Result::fail(fetched.error);
    }
    // A response without a final head (none seen) still has a body: an empty one.
    if (!body.started() && !body.start_response(ResponseHead{})) return Result::fail(body.error());
    events_.emit(DownloadStage::progress, body.progress());
    events_.emit(DownloadStage::verifying, body.progress());
    const auto digest = body.finish();
    if (!digest) {
      body.stop();
      drop(partial);
      return Result::fail(digest.error);
    }
    const bool resumed = body.progress().resumed_from > 0;
    if (*digest.value != expected_) {
      body.stop();
      drop(partial);
      // Bytes kept from before may be what spoilt it: the whole file once more.
      again = resumed;
      return mismatch(*digest.value);
    }
    if (cancelled()) {
      body.stop();
      drop(partial);
      return Result::fail(std::string(download_cancelled_message));
    }
    if (auto made = folders_.make(); !made) return Result::fail(made.error);
    if (auto published = body.publish(final_path_); !published) {
      drop(partial);
      return Result::fail(published.error);
    }
    return answer(body.progress().received_bytes);
  }

  Result finish_complete(PartialFile& partial, std::uint64_t size, bool& again) {
    const DownloadProgress progress{size, size, size};
    events_.emit(DownloadStage::started, progress);
    events_.emit(DownloadStage::progress, progress);
    events_.emit(DownloadStage::verifying, progress);
    const auto digest = digest_of(partial.fd(), size);
    if (!digest || *digest.value != expected_) {
      partial.remove();
      again = true;
      return digest ? mismatch(*digest.value) : Result::fail(digest.error);
    }
    if (auto published = partial.publish(final_path_); !published) return Result::fail(published.error);
    return answer(size);
  }

  // The bytes of the held partial file when its record says they belong to
  // this release and the server can be asked for the rest.
  std::optional<Kept> usable_kept_bytes(const PartialFile& partial) const {
    auto record = partial.read_record();
    if (!record || record->sha256 != expected_ || record->if_range().empty()) return std::nullopt;
    const std::uint64_t bytes = partial.size();
    if (bytes == 0) return std::nullopt;
    if (record->total_bytes && bytes > *record->total_bytes) return std::nullopt;
    if (release_.size_bytes && bytes > *release_.size_bytes) return std::nullopt;
    return Kept{bytes, std::move(*record)};
  }

  // Removes the partial file and record, and the folders made for them.
  void drop(std::optional<PartialFile>& partial) {
    if (partial) partial->remove();
    partial.reset();
    folders_.undo();
  }

  bool cancelled() const { return control_.cancel && control_.cancel->cancelled(); }

  Result mismatch(const std::string& actual) const {
    return Result::fail("Checksum mismatch for " + release_.product_id + " " + release_.version + ". Expected " +
                        release_.sha256 + ", got " + actual);
  }

  Result answer(std::uint64_t size) const {
    return Result::ok(DownloadResult{lossy_utf8(final_path_.native()), expected_, size});
  }

  const ProductRelease& release_;
  const std::string address_;
  const DownloadOptions& options_;
  const DownloadControl& control_;
  Events events_;
  Folders folders_;
  const std::string file_name_;
  const PartialPaths paths_;
  const fs::path final_path_;
  const std::string expected_;
};

}  // namespace

Outcome<DownloadResult> download_installer(const ProductRelease& release,
                                           const std::optional<std::string>& download_url,
                                           const DownloadOptions& options, const DownloadControl& control) {
  if (release.platform != options.platform) {
    return Result::fail("Release platform '" + release.platform + "' does not match this machine '" +
                        options.platform + "'");
  }
  const auto address = validated_https_url(download_url ? *download_url : release.url);
  if (!address) return Result::fail(https_required_message);
  return InstallerDownload(release, *address, options, control).run();
}

}  // namespace hub
