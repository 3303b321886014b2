// Linux: O_TMPFILE files, named through /proc/self/fd, copied with
// copy_file_range.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "installer/staged_file_platform.h"

namespace hub::staging {

// O_TMPFILE creates a file on the folder's file system that has no name in any folder.
int open_unnamed(const std::filesystem::path& dir) {
  return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

int link_unnamed(int fd, const std::filesystem::path& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Linking the process's own /proc entry for the descriptor, with AT_SYMLINK_FOLLOW, gives the
  // unnamed file a real name.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

KernelCopy copy_in_kernel(int from, int to, off_t& offset) {
  while (true) {
    // Up to 1 GiB is copied per call. A null destination offset means `to` is written at its own
    // file position. An answer of 0 means the source is exhausted.
    const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (n == 0) return KernelCopy::done;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the file systems or the kernel cannot do the copy, so the caller finishes
    // it with plain reads and writes.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) return KernelCopy::unsupported;
    return KernelCopy::failed;
  }
}

}  // namespace hub::staging
