/*
 * read_file returns nothing for a missing file and throws for any other failure. write_file_atomic
 * writes to a uniquely suffixed sibling, sets the mode, syncs, then renames it over the target.
 * Readers therefore see either the old file or the complete new one.
 */
#include "state_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto.h"

namespace devservice {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file yields nullopt; a file that exists but fails to open throws, using errno
    // from the open.
    if (!std::filesystem::exists(path)) return std::nullopt;
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return data;
}

void write_file_atomic(const std::filesystem::path& path, const std::string& data, unsigned mode) {
  auto temp = path;
  temp += ".tmp-" + random_token(6);
  // errno is saved before unlink because unlink can overwrite it. The temp file is removed so no
  // stray file remains.
  auto fail = [&](const char* what) {
    int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
  };
  // O_EXCL refuses an existing name, so the random suffix must be fresh.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot create");
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    // A write interrupted by a signal is retried, and a short write continues from the bytes
    // already written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("cannot write");
    }
    written += static_cast<size_t>(n);
  }
  // The creation mode is filtered by the umask; secrets must stay private regardless.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    ::close(fd);
    fail("cannot write");
  }
  if (::close(fd) != 0) fail("cannot write");
  // The temp file sits in the same folder, so rename replaces the target in one step.
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

}  // namespace devservice
