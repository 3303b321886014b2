/*
 * Keeps every entry in one map keyed by its lexical path from the root, and each folder holds its
 * children's names in the order they were made. The create calls go through make, which builds the
 * missing folders on the path without following links. The lookups go through resolve, which walks
 * the path and follows links, then check the type and the readable flag of the entry it reaches.
 */
#include "scan/testing/memory_file_system.h"

#include <deque>

namespace hub::testing_support {
namespace {

// Splits on every '/' and keeps empty parts, so "/a//b/" gives "", "a", "", "b", "". The `<=`
// makes sure the part after the last slash is taken, even when it is empty.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// Turns {"a","b"} into "/a/b", and no components into the root key.
std::string key_of(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string key;
  for (const std::string& c : components) key += "/" + c;
  return key;
}

// The components of a path read lexically: empty and "." parts dropped, ".."
// taking one back.
std::vector<std::string> lexical(std::string_view path) {
  std::vector<std::string> out;
  for (std::string& part : parts_of(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() { nodes_["/"] = Node{}; }

MemoryFileSystem::Node& MemoryFileSystem::make(const std::string& path, Type type) {
  const std::vector<std::string> components = lexical(path);
  std::vector<std::string> at;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string parent = key_of(at);
    at.push_back(components[i]);
    const std::string key = key_of(at);
    auto [it, inserted] = nodes_.try_emplace(key);
    // Only a newly made entry is added to its parent, so making a path again changes the node's
    // type and data without listing it twice.
    if (inserted) nodes_[parent].children.push_back(components[i]);
    if (i + 1 < components.size() && inserted) it->second.type = Type::folder;
  }
  Node& node = nodes_[key_of(at)];
  node.type = type;
  return node;
}

void MemoryFileSystem::create(const std::string& path, std::string contents) {
  make(path, Type::file).data = std::move(contents);
}

void MemoryFileSystem::create_folder(const std::string& path) { make(path, Type::folder); }

void MemoryFileSystem::create_link(const std::string& path, std::string target) {
  make(path, Type::link).data = std::move(target);
}

void MemoryFileSystem::create_pipe(const std::string& path) { make(path, Type::pipe); }

// at throws if the path was never made. No link is followed here.
void MemoryFileSystem::make_unreadable(const std::string& path) { nodes_.at(key_of(lexical(path))).unreadable = true; }

std::optional<std::string> MemoryFileSystem::resolve(std::string_view path) const {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::deque<std::string> todo;
  for (std::string& part : parts_of(path)) todo.push_back(std::move(part));
  std::vector<std::string> at;
  const Node* node = &nodes_.at("/");
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    // Empty parts from doubled or trailing slashes are skipped before the folder check, so "f/"
    // still reaches a file f.
    if (part.empty() || part == ".") continue;
    if (node->type != Type::folder) return std::nullopt;  // a component below something that is no folder
    // ".." steps back from the path actually reached, so after a link it leaves the link's target,
    // not the folder holding the link.
    if (part == "..") {
      if (!at.empty()) at.pop_back();
      node = &nodes_.at(key_of(at));
      continue;
    }
    at.push_back(std::move(part));
    auto it = nodes_.find(key_of(at));
    if (it == nodes_.end()) return std::nullopt;
    if (it->second.type == Type::link) {
      if (++links > 40) return std::nullopt;
      at.pop_back();
      const std::string& target = it->second.data;
      if (target.empty()) return std::nullopt;
      if (target[0] == '/') at.clear();
      std::vector<std::string> target_parts = parts_of(target);
      // The target's parts go ahead of the rest of the path. With /d/l linked to "e", the path
      // "/d/l/f" leaves e and f to be read from /d.
      todo.insert(todo.begin(), target_parts.begin(), target_parts.end());
      node = &nodes_.at(key_of(at));
      continue;
    }
    node = &it->second;
  }
  return key_of(at);
}

std::optional<std::vector<FolderEntry>> MemoryFileSystem::list_folder(const std::string& path) const {
  const std::optional<std::string> key = resolve(path);
  if (!key) return std::nullopt;
  const Node& folder = nodes_.at(*key);
  if (folder.type != Type::folder || folder.unreadable) return std::nullopt;
  std::vector<FolderEntry> entries;
  for (const std::string& name : folder.children) {
    const Node& child = nodes_.at(*key == "/" ? "/" + name : *key + "/" + name);
    std::optional<bool> is_folder;
    // A link is not followed here, so whether it leads to a folder is left unknown.
    if (child.type != Type::link) is_folder = child.type == Type::folder;
    entries.push_back(FolderEntry{name, is_folder});
  }
  return entries;
}

EntryKind MemoryFileSystem::kind(const std::string& path) const {
  const std::optional<std::string> key = resolve(path);
  if (!key) return EntryKind::missing;
  // The readable flag plays no part here. A resolved path never ends at a link, so other means a
  // file or a pipe.
  return nodes_.at(*key).type == Type::folder ? EntryKind::folder : EntryKind::other;
}

std::optional<std::string> MemoryFileSystem::read_file(const std::string& path) const {
  const std::optional<std::string> key = resolve(path);
  if (!key) return std::nullopt;
  const Node& file = nodes_.at(*key);
  // Pipes and folders fail the same way as unreadable files.
  if (file.type != Type::file || file.unreadable) return std::nullopt;
  return file.data;
}

}  // namespace hub::testing_support
