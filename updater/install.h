// Installing an update: the archive (a .tar.gz holding the new program under
// the program's file name) is unpacked into a hidden file next to the
// installed program, checked, and renamed over it in one step. Whatever
// fails, the installed program stays exactly as it was and no file is left
// behind. The caller has verified the archive's signature before this runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scan/records.h"

namespace hub {

// The file operations of an install, as a seam so tests can fail each one.
// Failures answer "<description> (os error <number>)".
class InstallFiles {
 public:
  virtual ~InstallFiles() = default;
  // A new file that only this process knows of, named "<prefix>XXXXXX" in `dir`.
  virtual Outcome<std::pair<int, std::filesystem::path>> create_temp(const std::filesystem::path& dir,
                                                                     const std::string& prefix);
  virtual std::optional<std::string> write(int fd, const char* data, std::size_t size);
  // Gives the file its permission bits and makes its bytes durable.
  virtual std::optional<std::string> finish(int fd, unsigned mode);
  virtual void close(int fd);
  virtual std::optional<std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void remove(const std::filesystem::path& path);
};

InstallFiles& system_install_files();

// Streams the regular file named `program_name` (at the archive's top level,
// "./" allowed) out of a .tar.gz archive into `write`. Refuses an archive that
// cannot be read, holds a path that is absolute or climbs out with "..", holds
// the program as anything but a regular file or more than once, or lacks it.
std::optional<std::string> extract_program(std::string_view archive, std::string_view program_name,
                                           const std::function<std::optional<std::string>(const char*, std::size_t)>& write);

// Replaces the program file `installed` with the one in `archive`.
std::optional<std::string> install_update(std::string_view archive, const std::filesystem::path& installed,
                                          std::string_view program_name, InstallFiles& files = system_install_files());

}  // namespace hub
