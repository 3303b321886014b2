// A file system held in memory for tests: folders, files, symbolic links,
// pipes and entries that cannot be read, filled with `create(path, contents)`
// and friends. Links are followed as the POSIX calls follow them (relative
// targets from the link's folder, ".." after a link from where it led, at most
// 40 links per path). Folders list their entries in the order they were made.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/file_system.h"

namespace hub::testing_support {

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();

  // Each makes the missing folders above `path`; `path` is read from the root
  // whether or not it starts with "/", and no link is followed on the way.
  void create(const std::string& path, std::string contents = "");  // a regular file, replaced if there
  void create_folder(const std::string& path);
  void create_link(const std::string& path, std::string target);
  void create_pipe(const std::string& path);
  // Listing the folder or reading the file at `path` fails from now on.
  void make_unreadable(const std::string& path);

  std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) const override;
  EntryKind kind(const std::string& path) const override;
  std::optional<std::string> read_file(const std::string& path) const override;

 private:
  enum class Type { file, folder, link, pipe };
  struct Node {
    Type type = Type::folder;
    std::string data;  // a file's contents or a link's target
    std::vector<std::string> children;
    bool unreadable = false;
  };

  Node& make(const std::string& path, Type type);
  // The key of the node `path` leads to, links followed; none when it leads
  // nowhere.
  std::optional<std::string> resolve(std::string_view path) const;

  std::map<std::string, Node> nodes_;  // by path from the root, "/" for the root
};

// A tree with the same calls as TempTree, under "/tree" of a MemoryFileSystem.
class MemoryTree {
 public:
  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  const FileSystem& fs() const { return fs_; }
  MemoryFileSystem& memory() const { return fs_; }

  std::string folder(const std::string& relative) const {
    fs_.create_folder(path(relative));
    return path(relative);
  }
  std::string file(const std::string& relative, const std::string& content = "") const {
    fs_.create(path(relative), content);
    return path(relative);
  }
  std::string link(const std::string& relative, const std::string& target) const {
    fs_.create_link(path(relative), target);
    return path(relative);
  }

 private:
  std::string root_ = "/tree";
  mutable MemoryFileSystem fs_;
};

}  // namespace hub::testing_support
