/*
 * Compares, hashes, joins and splits paths purely as text, and searches folders for wanted bundle
 * names. Components walks a path one component at a time; same_path and PathComponentsHash both
 * use it, so paths equal by component always hash alike, which PathSet relies on. FolderListings
 * keeps each folder's listing and each entry's folder test for the whole scan, and
 * discover_matching_plugin_paths recurses through it, holding pointers into its stored vectors.
 */
#include "scan/discovery.h"

#include <functional>
#include <memory>

#include "base/text.h"
#include "base/utf8.h"

namespace hub {
namespace {

// Walks the components of a path without copying it.
class Components {
 public:
  explicit Components(std::string_view path) : path_(path) {}

  // The next component, or nullopt at the end.
  std::optional<std::string_view> next() {
    // A leading "/" is answered once as the root component, so "/a" and "a" differ.
    if (pos_ == 0 && !path_.empty() && path_[0] == '/') {
      pos_ = 1;
      return path_.substr(0, 1);
    }
    while (pos_ < path_.size()) {
      // Only a "." that opens the path is kept, so "./a" keeps "." as a component.
      const bool opens_path = pos_ == 0;
      std::size_t end = path_.find('/', pos_);
      if (end == std::string_view::npos) end = path_.size();
      std::string_view part = path_.substr(pos_, end - pos_);
      // At the end this leaves pos_ at size + 1, past the text, so later calls answer nullopt.
      pos_ = end + 1;
      if (part.empty() || (part == "." && !opens_path)) continue;
      return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  std::size_t pos_ = 0;
};

bool has_bundle_suffix(std::string_view name_lower) {
  return name_lower.ends_with(".vst3") || name_lower.ends_with(".component") || name_lower.ends_with(".app");
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  Components ca(a), cb(b);
  for (;;) {
    std::optional<std::string_view> x = ca.next();
    std::optional<std::string_view> y = cb.next();
    // Equal only when both run out together; "/a/b" against "/a/b/c" ends one side first and is
    // unequal.
    if (!x || !y) return !x && !y;
    if (*x != *y) return false;
  }
}

std::size_t PathComponentsHash::operator()(std::string_view path) const {
  Components components(path);
  std::size_t hash = 0xcbf29ce484222325ull;
  while (std::optional<std::string_view> part = components.next()) {
    // Each component is mixed in order into the running value, so order matters and empty or "."
    // parts add nothing.
    hash ^= std::hash<std::string_view>{}(*part) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  }
  return hash;
}

void push_unique_path(std::vector<std::string>& list, PathSet& seen, std::string path) {
  // The first spelling of a path is kept; a later equal spelling such as "/a//b/" after "/a/b" is
  // dropped.
  if (!seen.insert(path).second) return;
  list.push_back(std::move(path));
}

std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  // Remember where each component ends; the parent is the text up to the end
  // of the one before the last.
  std::vector<std::size_t> ends;
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    ends.push_back(1);
    pos = 1;
  }
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // Same component rule as Components. For "/a/b" the ends are 1, 3 and 5, and the parent is the
    // text up to 3, "/a".
    if (!part.empty() && !(part == "." && pos != 0)) ends.push_back(end);
    pos = end + 1;
  }
  if (ends.empty()) return std::nullopt;
  // ends being non-empty means path is non-empty, so path[0] is readable here; "/" alone has no
  // parent.
  const bool only_root = ends.size() == 1 && path[0] == '/';
  if (only_root) return std::nullopt;
  return std::string(path.substr(0, ends.size() >= 2 ? ends[ends.size() - 2] : 0));
}

std::vector<FolderListings::Entry>* FolderListings::list(const std::string& folder) {
  // try_emplace stores an empty optional first, so a folder that cannot be listed stays cached as
  // null and is not listed again.
  auto [it, inserted] = listings_.try_emplace(folder);
  if (inserted) {
    if (std::optional<std::vector<FolderEntry>> listed = fs_.list_folder(folder)) {
      std::vector<Entry> entries;
      entries.reserve(listed->size());
      for (FolderEntry& entry : *listed) {
        // Names that are not UTF-8 are made valid text before lower-casing, so wanted names must
        // hold the replacement character in place of bad bytes.
        entries.push_back(Entry{join_path(folder, entry.name), ascii_lower(lossy_utf8(entry.name)), entry.is_folder});
      }
      it->second = std::move(entries);
    }
  }
  // unordered_map keeps its elements in place when it grows, so this pointer stays valid while
  // nested searches add listings.
  return it->second ? &*it->second : nullptr;
}

bool FolderListings::is_folder(Entry& entry) {
  // Known entries are not queried again; the status answer is stored in the entry.
  if (!entry.is_folder) entry.is_folder = fs_.kind(entry.path) == EntryKind::folder;
  return *entry.is_folder;
}

void discover_matching_plugin_paths(const std::string& folder, const WantedNames& wanted, unsigned depth,
                                    std::vector<std::string>& found, FolderListings& listings) {
  // Depth counts the levels still listed: depth 1 lists this folder only and enters nothing.
  if (depth == 0 || found.size() >= max_discovered_paths) return;
  std::vector<FolderListings::Entry>* entries = listings.list(folder);
  if (!entries) return;
  // Nested searches may add listings; entries of this one stay where they are.
  for (FolderListings::Entry& entry : *entries) {
    if (found.size() >= max_discovered_paths) return;
    // A match is recorded by name alone, before any folder test, so files and dangling links count
    // too.
    if (!wanted.empty() && wanted.contains(entry.name_lower)) {
      found.push_back(entry.path);
      continue;
    }
    // A bundle is skipped whether or not it is a folder, so its name decides
    // before any status query.
    if (has_bundle_suffix(entry.name_lower)) continue;
    // Subfolders get one level less, so depth 4 lists the start folder and three levels below it.
    if (listings.is_folder(entry)) discover_matching_plugin_paths(entry.path, wanted, depth - 1, found, listings);
  }
}

}  // namespace hub
