// Finding plug-in bundles by name below a folder, and repeat-free path lists.
//
// Paths are byte strings as the file system takes them; they need not be
// UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scan/file_system.h"

namespace hub {

// A search adds nothing once its found list holds this many paths.
inline constexpr std::size_t max_discovered_paths = 64;

// Path equality by components: a leading "/" is the root component; empty
// parts and "." parts (unless "." opens the path) are not components; ".." is
// kept as it stands. No link is resolved and the file system is not consulted.
bool same_path(std::string_view a, std::string_view b);

struct PathComponentsHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const;
};
struct PathComponentsEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return same_path(a, b); }
};
using PathSet = std::unordered_set<std::string, PathComponentsHash, PathComponentsEqual>;

// Appends `path` to `list` unless `seen` holds an equal path.
void push_unique_path(std::vector<std::string>& list, PathSet& seen, std::string path);

// The ordinary path join: an absolute `name` replaces `base`; otherwise a "/"
// is put between them unless `base` is empty or already ends with one.
std::string join_path(std::string_view base, std::string_view name);

// The path without its last component, trailing separators and "." parts
// dropped; none for "/" and for an empty path. "name" has the parent "".
std::optional<std::string> parent_path(std::string_view path);

// Lower-cased bundle file names searched for.
using WantedNames = std::unordered_set<std::string>;

// Folder listings and folder tests made during one scan. Listing the same
// folder text again answers from memory, so one scan lists each folder once
// however many products and targets search it. Keep an instance for one scan
// only: it does not notice later changes on disk.
class FolderListings {
 public:
  struct Entry {
    std::string path;        // the folder joined with the entry's file name
    std::string name_lower;  // the file name as text, ASCII lower-cased
    std::optional<bool> is_folder;  // unknown until asked
  };

  explicit FolderListings(const FileSystem& fs = system_file_system()) : fs_(fs) {}

  // The entries of `folder` in the order the file system gives them; null
  // when the folder cannot be listed.
  std::vector<Entry>* list(const std::string& folder);

  // Whether the entry is a folder, following links; a failed status query
  // counts as not a folder.
  bool is_folder(Entry& entry);

 private:
  const FileSystem& fs_;
  std::unordered_map<std::string, std::optional<std::vector<Entry>>> listings_;
};

// Searches `folder` and up to depth - 1 levels of subfolders for entries whose
// lower-cased name is wanted, appending their paths to `found` depth first in
// listing order, until `found` holds max_discovered_paths. Matching entries
// and bundle folders (".vst3", ".component", ".app") are not entered. Nothing
// is reported: what cannot be read is skipped.
void discover_matching_plugin_paths(const std::string& folder, const WantedNames& wanted, unsigned depth,
                                    std::vector<std::string>& found, FolderListings& listings);

}  // namespace hub
