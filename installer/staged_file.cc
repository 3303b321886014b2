/*
 * Stages a download's bytes in a file with no name and names it only when `publish` is called.
 * `create` opens an unnamed file on the nearest existing folder of the destination's path, and
 * otherwise falls back to `create_in` the temporary folder. Where unnamed files are unsupported,
 * `create_in` uses a mkostemp file that is unlinked at once. `publish` links a linkable file under
 * a random hidden sibling name and renames it over the final path. A file that cannot be linked is
 * copied into such a sibling first and then renamed the same way.
 */
#include "installer/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "base/os_error.h"
#include "installer/staged_file_platform.h"

namespace hub {
namespace fs = std::filesystem;
namespace {

using Done = Outcome<std::monostate>;

Done os_failure(int error_number) { return Done::fail(os_error_text(error_number)); }

// The folder itself when it exists, else its nearest existing ancestor.
std::optional<fs::path> nearest_existing_dir(fs::path dir) {
  // The path is made absolute so the walk up through parent folders ends at the root. For example,
  // for /a/b/c where only /a exists, the answer is /a.
  std::error_code ec;
  dir = fs::absolute(dir, ec);
  if (ec) return std::nullopt;
  while (true) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    // The root has no relative part left, so reaching it without finding a folder answers nullopt.
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // When the system reports no temporary folder, /tmp is used.
  return ec ? fs::path("/tmp") : dir;
}

// A hidden name that no other download picks at the same time.
fs::path sibling_temp_name(const fs::path& final_path) {
  // Each thread seeds its own generator once, so concurrent publishes do not share generator
  // state. The name is the fixed prefix followed by 16 hexadecimal digits.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, ".hub-download-%016llx",
                static_cast<unsigned long long>(random()));
  return final_path.parent_path() / name;
}

// Short writes are continued and EINTR is retried. A false answer leaves errno set for the caller
// to report.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool copy_all(int from, int to) {
  // The offset is shared with the kernel copy, which advances it, so the plain copy resumes
  // exactly where the kernel copy stopped.
  off_t offset = 0;
  // In-kernel copy first; plain reads and writes where the file systems cannot.
  switch (staging::copy_in_kernel(from, to, offset)) {
    case staging::KernelCopy::done: return true;
    case staging::KernelCopy::failed: return false;
    case staging::KernelCopy::unsupported: break;
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!write_all(to, buffer, static_cast<std::size_t>(n))) return false;
    offset += n;
  }
}

}  // namespace

Outcome<StagedFile> StagedFile::create(const fs::path& destination_dir) {
  if (const auto dir = nearest_existing_dir(destination_dir)) {
    const int fd = staging::open_unnamed(*dir);
    // A file opened as unnamed can later be linked under a name, so it is marked linkable.
    if (fd >= 0) return Outcome<StagedFile>::ok(StagedFile(fd, true));
  }
  // The destination's file system cannot hold unnamed files (or we may not
  // write there yet): stage in the temporary folder and copy when publishing.
  return create_in(temp_dir());
}

Outcome<StagedFile> StagedFile::create_in(const fs::path& staging_dir) {
  int fd = staging::open_unnamed(staging_dir);
  if (fd >= 0) return Outcome<StagedFile>::ok(StagedFile(fd, true));
  // No unnamed files here: a named one, removed at once, holds the bytes instead.
  std::string pattern = (staging_dir / "hub-download-XXXXXX").string();
  // mkostemp replaces the XXXXXX part of the pattern in place, which is why the unlink below uses
  // the same string.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Outcome<StagedFile>::fail(os_error_text(errno));
  ::unlink(pattern.c_str());
  return Outcome<StagedFile>::ok(StagedFile(fd, false));
}

StagedFile::StagedFile(StagedFile&& other) noexcept : fd_(other.fd_), linkable_(other.linkable_) {
  // The moved-from object gets -1, so its destructor does not close the descriptor the new object
  // now owns.
  other.fd_ = -1;
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<std::monostate> StagedFile::append(const char* data, std::size_t size) {
  if (!write_all(fd_, data, size)) return os_failure(errno);
  return Done::ok({});
}

Outcome<std::monostate> StagedFile::publish(const fs::path& final_path) {
  if (!linkable_) return publish_by_copy(final_path);
  fs::path temp;
  int link_result = -1;
  // Up to 16 fresh hidden names are tried. The loop retries only when the chosen name already
  // exists.
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = sibling_temp_name(final_path);
    link_result = staging::link_unnamed(fd_, temp);
    if (link_result == 0 || errno != EEXIST) break;
  }
  if (link_result != 0) {
    const int error = errno;
    // Another file system, or no way to name an unnamed file: copy the bytes.
    if (error == EXDEV || error == ENOENT || error == EPERM || error == EOPNOTSUPP) {
      return publish_by_copy(final_path);
    }
    return os_failure(error);
  }
  // rename replaces any existing file of the final name in one step, so readers see either the old
  // file or the complete new one.
  if (::rename(temp.c_str(), final_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return os_failure(error);
  }
  return Done::ok({});
}

Outcome<std::monostate> StagedFile::publish_by_copy(const fs::path& final_path) {
  fs::path temp;
  int out = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = sibling_temp_name(final_path);
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out >= 0 || errno != EEXIST) break;
  }
  if (out < 0) return os_failure(errno);
  int error = 0;
  // Only the first error is kept. A close failure counts, because it may report writes that did
  // not make it to disk. The rename is attempted only if everything before it succeeded.
  if (!copy_all(fd_, out)) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), final_path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return os_failure(error);
  }
  return Done::ok({});
}

}  // namespace hub
