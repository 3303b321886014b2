// What the scan and the bundle discovery ask of the file system, as a small
// interface: the machine's own file system in ordinary use, an in-memory one
// in tests.
//
// Paths are byte strings as the file system takes them; they need not be
// UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hub {

enum class EntryKind { missing, folder, other };

struct FolderEntry {
  std::string name;
  // Whether the entry is a folder, when the listing tells it without a further
  // query: unknown for symbolic links (which are followed) and for file
  // systems that give no type.
  std::optional<bool> is_folder;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries of a folder ("." and ".." left out) in the order the file
  // system gives them; none when it cannot be listed.
  virtual std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) const = 0;

  // What is at `path`, following symbolic links; a failed query is "missing".
  virtual EntryKind kind(const std::string& path) const = 0;

  // The whole content of a regular file (following links); none for anything
  // else and on any read failure. Never waits on a pipe or a device.
  virtual std::optional<std::string> read_file(const std::string& path) const = 0;
};

// The machine's file system through the POSIX calls.
const FileSystem& system_file_system();

}  // namespace hub
