/*
 * Unpacks one program from an in-memory gzip tar archive and swaps it in for the installed program
 * file. extract_program walks every entry, refusing unsafe paths, and streams the matching file's
 * bytes to a callback. install_update points that callback at a hidden temporary file beside the
 * installed one, checks the first bytes, sets permissions, syncs and renames it into place. Every
 * file system effect goes through InstallFiles, so tests can replace any step, and each failure
 * after the temporary file exists removes it.
 */
#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/os_error.h"
#include "updater/platform.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Lets unique_ptr free the reader on every return path of extract_program.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// A path inside the archive that would land outside the folder it is unpacked in.
bool escapes(std::string_view path) {
  // Any slash-separated component that is exactly "..", anywhere in the path, counts, even where
  // it would not leave the folder: "a/../b" is refused like "a/../../evil", while "..x" is an
  // ordinary name.
  if (path.starts_with("/")) return true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// The entry's name as unpacked: without leading "./" and a folder's final "/".
std::string_view entry_name(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.ends_with("/")) path.remove_suffix(1);
  // E.g. "././prog/" becomes "prog"; "bin/prog" is unchanged, so a program in a subfolder never
  // matches.
  return path;
}

class RealInstallFiles final : public InstallFiles {};

}  // namespace

Outcome<std::pair<int, fs::path>> InstallFiles::create_temp(const fs::path& dir, const std::string& prefix) {
  std::string pattern = (dir / (prefix + "XXXXXX")).string();
  // mkostemp replaces the six X's inside pattern, which then holds the created name; O_CLOEXEC
  // keeps the descriptor out of programs this process starts.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Outcome<std::pair<int, fs::path>>::fail(os_error_text(errno));
  return Outcome<std::pair<int, fs::path>>::ok({fd, fs::path(pattern)});
}

std::optional<std::string> InstallFiles::write(int fd, const char* data, std::size_t size) {
  // write may take fewer bytes than asked, so the loop advances by what it took until nothing
  // remains; a call interrupted with EINTR is retried.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> InstallFiles::finish(int fd, unsigned mode) {
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return os_error_text(errno);
  if (fsync(fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

void InstallFiles::close(int fd) { ::close(fd); }

std::optional<std::string> InstallFiles::rename(const fs::path& from, const fs::path& to) {
  // rename replaces the target in one step only within one file system, which holds because
  // install_update creates the temporary file in the target's own folder.
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error_text(errno);
  // The new name must survive a power cut as well as the bytes.
  const int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

void InstallFiles::remove(const fs::path& path) { ::unlink(path.c_str()); }

InstallFiles& system_install_files() {
  static RealInstallFiles files;
  return files;
}

std::optional<std::string> extract_program(std::string_view bytes, std::string_view program_name,
                                           const std::function<std::optional<std::string>(const char*, std::size_t)>& write) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return "the update archive cannot be read (out of memory)";
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::string("the update archive cannot be read: ") + archive_error_string(reader.get());

  bool found = false;
  // Reads to the end even after the program was found, so a later unsafe path or a second copy
  // still fails the whole extraction.
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* why = archive_error_string(reader.get());
      return std::string("the update archive cannot be read: ") + (why ? why : "unreadable entry");
    }
    const char* raw_path = archive_entry_pathname(entry);
    const std::string_view path = raw_path ? raw_path : "";
    if (path.empty() || escapes(path)) return "the update archive holds a path outside its folder: " + std::string(path);
    if (const char* link = archive_entry_hardlink(entry); link && escapes(link))
      return "the update archive holds a link outside its folder: " + std::string(link);
    if (entry_name(path) != program_name) continue;  // anything else in the archive is not installed
    if (found) return "the update archive holds " + std::string(program_name) + " more than once";
    // A hard link entry can carry the regular file type, so it is refused separately from the type
    // check.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
      return "the update archive's " + std::string(program_name) + " is not a regular file";
    found = true;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0, written = 0;
    for (;;) {
      const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        const char* why = archive_error_string(reader.get());
        return std::string("the update archive cannot be read: ") + (why ? why : "unreadable data");
      }
      // A sparse entry skips ahead: write the hole as zeros.
      static constexpr char zeros[4096] = {};
      // E.g. written 0 and a block at offset 10000: zeros go out as 4096, 4096 and 1808 bytes
      // before the block itself.
      while (written < offset) {
        const auto n = static_cast<std::size_t>(std::min<la_int64_t>(offset - written, sizeof zeros));
        if (auto error = write(zeros, n)) return error;
        written += static_cast<la_int64_t>(n);
      }
      if (auto error = write(static_cast<const char*>(block), size)) return error;
      written += static_cast<la_int64_t>(size);
    }
  }
  if (!found) return "the update archive holds no " + std::string(program_name);
  return std::nullopt;
}

std::optional<std::string> install_update(std::string_view archive, const fs::path& installed,
                                          std::string_view program_name, InstallFiles& files) {
  struct stat current{};
  // stat follows symbolic links; a missing path or a folder stops the install here before anything
  // is created.
  if (stat(installed.c_str(), &current) != 0 || !S_ISREG(current.st_mode))
    return "the installed Hub was not found at " + installed.string();
  const fs::path dir = installed.parent_path();

  auto temp = files.create_temp(dir, "." + std::string(program_name) + ".update-");
  if (!temp)
    return "the update cannot be written next to the installed Hub in " + dir.string() + ": " + temp.error;
  // Plain variables, not a structured binding: lambdas below capture them.
  const int fd = temp.value->first;
  const fs::path temp_path = temp.value->second;
  bool open = true;
  // Used by each failure after create_temp; open prevents a second close once the file was closed
  // before the rename.
  auto fail = [&](std::string message) -> std::optional<std::string> {
    if (open) files.close(fd);
    files.remove(temp_path);
    return message;
  };

  std::string head;  // the first bytes, for the program check
  std::optional<std::string> write_error;
  auto unpack_error = extract_program(archive, program_name, [&](const char* data, std::size_t size) {
    // Keeps only the first 64 bytes across blocks: blocks of 10 and 100 bytes contribute 10, then
    // 54.
    if (head.size() < 64) head.append(data, std::min<std::size_t>(size, 64 - head.size()));
    write_error = files.write(fd, data, size);
    return write_error;
  });
  // Checked first because extract_program hands the callback's error back unchanged, so a write
  // failure gets the folder message instead of the bare error.
  if (write_error) return fail("the update cannot be written next to the installed Hub in " + dir.string() + ": " + *write_error);
  if (unpack_error) return fail(*unpack_error);
  if (!platform::is_native_program(head))
    return fail("the update archive's " + std::string(program_name) + " is not a program for this machine");

  // The new program gets the installed one's permissions, and can always be run by its owner.
  const unsigned mode = (current.st_mode & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID)) | S_IRUSR | S_IXUSR;
  if (auto error = files.finish(fd, mode))
    return fail("the update cannot be written next to the installed Hub in " + dir.string() + ": " + *error);
  files.close(fd);
  open = false;
  if (auto error = files.rename(temp_path, installed))
    return fail("the update could not replace the installed Hub at " + installed.string() + ": " + *error);
  return std::nullopt;
}

}  // namespace hub
