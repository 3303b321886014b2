/*
 * Keeps the bytes of an interrupted download under a locked, hidden name, together with a JSON
 * record of the validators, digest and length they belong to. `PartialFile::open` takes an
 * exclusive flock on the partial file and checks that the name still leads to the locked file;
 * appends then go to `end_` through pwrite, the record is replaced by writing a temporary file and
 * renaming it, and `publish` or `remove` ends the file's life. The lock lives exactly as long as
 * the descriptor, so moves hand the descriptor over and leave the source at -1.
 */
#include "installer/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/os_error.h"

namespace hub {
namespace fs = std::filesystem;
namespace {

using Done = Outcome<std::monostate>;

// Records are a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t max_record_bytes = 64 * 1024;

// Writes at an explicit offset, so the descriptor's file position plays no part; short writes
// continue, EINTR retries, and errno is left for the caller.
bool write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  // O_NOFOLLOW makes opening fail when the record's name is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Reads until end of file or until more than the limit is in; exactly 65536 bytes is still
  // accepted, since the loop then reads end of file and stops.
  while (text.size() <= max_record_bytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // An oversized file is refused whole, not cut to the limit.
  if (text.size() > max_record_bytes) return std::nullopt;
  return text;
}

}  // namespace

std::string ResumeRecord::if_range() const {
  // If-Range accepts only strong validators, so "\"abc\"" is used, while "W/\"abc\"" falls back to
  // Last-Modified, which may be empty.
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return last_modified;
}

std::string write_resume_record(const ResumeRecord& record) {
  // Empty texts and an absent length are written as null, which the reader treats as absent, so
  // they survive a round trip.
  nlohmann::json json = {
      {"etag", record.etag.empty() ? nlohmann::json(nullptr) : nlohmann::json(record.etag)},
      {"lastModified", record.last_modified.empty() ? nlohmann::json(nullptr) : nlohmann::json(record.last_modified)},
      {"sha256", record.sha256},
      {"totalBytes", record.total_bytes ? nlohmann::json(*record.total_bytes) : nlohmann::json(nullptr)},
  };
  return json.dump();
}

std::optional<ResumeRecord> read_resume_record(std::string_view text) {
  // With exceptions off, malformed text parses to a discarded value, which is not an object and so
  // answers none.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  ResumeRecord record;
  // A missing or null member leaves `out` empty and succeeds; any other type than a string fails
  // the whole record.
  const auto text_member = [&](const char* name, std::string& out) {
    const auto it = json.find(name);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // The digest is required, so a record written with an empty digest never reads back.
  if (!text_member("etag", record.etag) || !text_member("lastModified", record.last_modified) ||
      !text_member("sha256", record.sha256) || record.sha256.empty()) {
    return std::nullopt;
  }
  if (const auto it = json.find("totalBytes"); it != json.end() && !it->is_null()) {
    // nlohmann stores non-negative integers as unsigned, so a negative or fractional length
    // rejects the record.
    if (!it->is_number_unsigned()) return std::nullopt;
    record.total_bytes = it->get<std::uint64_t>();
  }
  return record;
}

PartialPaths partial_paths(const fs::path& dir, const std::string& file_name) {
  // For example, "/d" and "a.pkg" give "/d/.a.pkg.partial" and "/d/.a.pkg.partial.json".
  return {dir / ("." + file_name + ".partial"), dir / ("." + file_name + ".partial.json")};
}

std::string download_busy_message(const std::string& file_name) {
  return "Another download of " + file_name + " is already running";
}

Outcome<std::optional<PartialFile>> PartialFile::open(const PartialPaths& paths, const std::string& file_name,
                                                      bool create) {
  using Result = Outcome<std::optional<PartialFile>>;
  // The file may be published or removed by its holder between our open and
  // our lock; then the lock is on a file that no longer has this name, and
  // the name is looked up again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW makes a symbolic link at the partial name fail instead of being followed.
    const int fd = ::open(paths.partial.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0666);
    if (fd < 0) {
      if (errno == ENOENT && !create) return Result::ok(std::nullopt);
      return Result::fail(os_error_text(errno));
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as the busy
    // message, instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Result::fail(download_busy_message(file_name));
      return Result::fail(os_error_text(error));
    }
    struct stat held {}, named {};
    // Matching device and inode between the locked descriptor and the name (not followed) show
    // that the name still leads to the locked regular file; otherwise the descriptor is closed and
    // the name opened again.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(paths.partial.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      PartialFile file(fd, paths);
      // Appends continue after whatever bytes were kept.
      file.end_ = static_cast<std::uint64_t>(held.st_size);
      return Result::ok(std::optional<PartialFile>(std::move(file)));
    }
    ::close(fd);
  }
  // Eight attempts that each lost the name are reported as a busy file.
  return Result::fail(download_busy_message(file_name));
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : fd_(other.fd_), paths_(std::move(other.paths_)), end_(other.end_) {
  // The source gives up its descriptor, so its destructor neither closes it nor releases the lock.
  other.fd_ = -1;
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own lock before taking over the other's.
    close();
    fd_ = other.fd_;
    paths_ = std::move(other.paths_);
    end_ = other.end_;
    other.fd_ = -1;
  }
  return *this;
}

PartialFile::~PartialFile() { close(); }

void PartialFile::close() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  fd_ = -1;
}

std::uint64_t PartialFile::size() const {
  struct stat st {};
  // A failed fstat also answers 0, the same as an empty file.
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<ResumeRecord> PartialFile::read_record() const {
  const auto text = read_small_file(paths_.record);
  if (!text) return std::nullopt;
  return read_resume_record(*text);
}

Outcome<std::monostate> PartialFile::write_record(const ResumeRecord& record) {
  const std::string text = write_resume_record(record);
  // Only the lock holder writes the record, so one temporary name will do.
  const fs::path temp = paths_.record.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Done::fail(os_error_text(errno));
  int error = 0;
  // errno is saved at once, because the close that follows could overwrite it.
  if (!write_all_at(fd, text.data(), text.size(), 0)) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // The rename replaces any earlier record in one step, so readers see the old record or the new
  // one, never part of one.
  if (error == 0 && ::rename(temp.c_str(), paths_.record.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Done::fail(os_error_text(error));
  }
  return Done::ok({});
}

Outcome<std::monostate> PartialFile::truncate(std::uint64_t size) {
  // Only when there is something to cut: ext4 writes a file that was
  // truncated to zero out to disk in full when it is closed (its guard for
  // programs that rewrite a file in place), which put a synchronous write of
  // the whole installer, about 50 ms for 256 MiB, at the end of every download.
  struct stat st {};
  const bool same_size = ::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
  if (!same_size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Done::fail(os_error_text(errno));
  // `end_` moves even when nothing was cut: after a server ignores the range, truncate(0) on 1000
  // kept bytes leaves `end_` at 0, and the next append starts there.
  end_ = size;
  return Done::ok({});
}

Outcome<std::monostate> PartialFile::append(const char* data, std::size_t size) {
  if (!write_all_at(fd_, data, size, end_)) return Done::fail(os_error_text(errno));
  // `end_` advances only when every byte was written; after a failure it stays put, though some
  // bytes may already lie beyond it.
  end_ += size;
  return Done::ok({});
}

Outcome<std::monostate> PartialFile::publish(const fs::path& final_path) {
  // When the rename fails, the descriptor and its lock are kept.
  if (::rename(paths_.partial.c_str(), final_path.c_str()) != 0) return Done::fail(os_error_text(errno));
  ::unlink(paths_.record.c_str());
  close();
  return Done::ok({});
}

void PartialFile::remove() {
  // A moved-from or closed object removes nothing, so only the lock holder deletes the files.
  if (fd_ < 0) return;
  ::unlink(paths_.record.c_str());
  ::unlink(paths_.partial.c_str());
  close();
}

}  // namespace hub
