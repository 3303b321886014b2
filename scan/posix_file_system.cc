// The file system seam over POSIX calls (opendir, stat, open/read), which
// Linux and macOS both offer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "scan/file_system.h"

namespace hub {
namespace {

// A path holding a NUL byte names nothing: the system calls would see a
// shorter path.
bool usable(const std::string& path) { return path.find('\0') == std::string::npos; }

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) const override {
    if (!usable(path)) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir{opendir(path.c_str())};
    if (!dir) return std::nullopt;
    std::vector<FolderEntry> entries;
    while (const dirent* entry = readdir(dir.get())) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // The listing's own type answers the folder test for everything but
      // links and file systems that give no type: those are asked later.
      std::optional<bool> is_folder;
      if (entry->d_type == DT_DIR) {
        is_folder = true;
      } else if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
        is_folder = false;
      }
      entries.push_back(FolderEntry{name, is_folder});
    }
    return entries;
  }

  EntryKind kind(const std::string& path) const override {
    struct stat status;
    if (!usable(path) || stat(path.c_str(), &status) != 0) return EntryKind::missing;
    return S_ISDIR(status.st_mode) ? EntryKind::folder : EntryKind::other;
  }

  // Only regular files are read: opening without waiting and checking the
  // type first keeps a pipe or device at a bundle path from stalling the
  // caller's thread.
  std::optional<std::string> read_file(const std::string& path) const override {
    if (!usable(path)) return std::nullopt;
    FileCloser file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat status;
    if (file.fd < 0 || fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(file.fd, buffer, sizeof buffer);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
};

}  // namespace

const FileSystem& system_file_system() {
  static const PosixFileSystem instance;
  return instance;
}

}  // namespace hub
