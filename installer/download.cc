#include "installer/download.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/home_folder.h"
#include "base/text.h"
#include "base/utf8.h"
#include "installer/file_name.h"
#include "installer/http_get.h"
#include "installer/os_error.h"
#include "installer/sha256.h"
#include "installer/staged_file.h"
#include "installer/text.h"

namespace hub {
namespace fs = std::filesystem;
namespace {

std::optional<std::uint64_t> free_space_for(fs::path dir);

// Collects the body in blocks of this size before it goes to the staged file.
constexpr std::size_t write_block_bytes = 1 << 20;

// Hashes the body as it arrives and stages it, unnamed, for publishing once the
// digest is known to match. The body never has to fit in memory, and never
// takes more room than the release states or the disk has.
class CheckedBody final : public BodySink {
 public:
  CheckedBody(StagedFile& file, const ProductRelease& release, const DownloadOptions& options)
      : file_(file), release_(release), options_(options) {
    block_.reserve(write_block_bytes);
  }

  bool start(std::optional<std::uint64_t> content_length) override {
    const auto& limit = release_.size_bytes;
    if (limit && content_length && *content_length > *limit) return too_large();
    const auto needed = content_length ? content_length : limit;
    if (!needed) return true;  // nothing announced: a full disk shows when writing
    const auto free = options_.free_space ? options_.free_space(options_.download_dir)
                                          : free_space_for(options_.download_dir);
    if (free && *needed > *free) {
      error_ = "Installer for " + release_.product_id + " " + release_.version + " needs " +
               std::to_string(*needed) + " bytes, but there is not enough disk space in " +
               options_.download_dir.string() + " (" + std::to_string(*free) + " bytes free)";
      return false;
    }
    return true;
  }

  bool write(const char* data, std::size_t size) override {
    if (release_.size_bytes && size > *release_.size_bytes - size_) return too_large();
    hash_.update({data, size});
    size_ += size;
    if (block_.size() + size > write_block_bytes && !flush()) return false;
    if (size >= write_block_bytes) return store(data, size);
    block_.insert(block_.end(), data, data + size);
    return true;
  }

  bool flush() {
    if (block_.empty()) return true;
    const bool stored = store(block_.data(), block_.size());
    block_.clear();
    return stored;
  }

  std::string error() const override { return error_; }
  std::uint64_t size() const { return size_; }
  std::string digest_hex() { return lower_hex(hash_.finish()); }

 private:
  bool too_large() {
    error_ = "Installer for " + release_.product_id + " " + release_.version + " is larger than the " +
             std::to_string(*release_.size_bytes) + " bytes its release states";
    return false;
  }

  bool store(const char* data, std::size_t size) {
    auto stored = file_.append(data, size);
    if (!stored) error_ = stored.error;
    return static_cast<bool>(stored);
  }

  StagedFile& file_;
  const ProductRelease& release_;
  const DownloadOptions& options_;
  Sha256 hash_;
  std::vector<char> block_;
  std::uint64_t size_ = 0;
  std::string error_;
};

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

Outcome<DownloadResult> download_installer(const ProductRelease& release,
                                           const std::optional<std::string>& download_url,
                                           const DownloadOptions& options) {
  using Result = Outcome<DownloadResult>;
  if (release.platform != options.platform) {
    return Result::fail("Release platform '" + release.platform + "' does not match this machine '" +
                        options.platform + "'");
  }
  const auto address = validated_https_url(download_url ? *download_url : release.url);
  if (!address) return Result::fail(https_required_message);

  auto staged = StagedFile::create(options.download_dir);
  if (!staged) return Result::fail(staged.error);
  CheckedBody body(*staged.value, release, options);
  HttpGetOptions http;
  http.extra_ca_file = options.extra_ca_file;
  http.stall_limit = options.stall_limit;
  const auto fetched = http_get(*address, http, body);
  if (!fetched) return Result::fail(fetched.error);
  if (!body.flush()) return Result::fail(body.error());

  const std::string actual = body.digest_hex();
  if (ascii_lower(release.sha256) != actual) {
    return Result::fail("Checksum mismatch for " + release.product_id + " " + release.version +
                        ". Expected " + release.sha256 + ", got " + actual);
  }

  std::error_code ec;
  fs::create_directories(options.download_dir, ec);
  if (ec) return Result::fail(os_error_text(ec.value()));
  const fs::path path = options.download_dir / installer_file_name(release);
  if (auto published = staged.value->publish(path); !published) return Result::fail(published.error);
  return Result::ok(DownloadResult{lossy_utf8(path.native()), actual, body.size()});
}

}  // namespace hub
