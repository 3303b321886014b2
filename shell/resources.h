// Objects the host keeps for the page by resource id (the page's `Resource`),
// until the page closes them. Main thread only.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>

namespace hub {

class ResourceTable {
 public:
  template <class T>
  std::uint64_t add(std::shared_ptr<T> object) {
    const std::uint64_t rid = next_rid_++;
    objects_.emplace(rid, std::move(object));
    return rid;
  }
  // The object under `rid` when it is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> get(std::uint64_t rid) const {
    auto it = objects_.find(rid);
    if (it == objects_.end()) return nullptr;
    auto* object = std::any_cast<std::shared_ptr<T>>(&it->second);
    return object ? *object : nullptr;
  }
  // False when there was no such resource.
  bool close(std::uint64_t rid) { return objects_.erase(rid) > 0; }

 private:
  std::map<std::uint64_t, std::any> objects_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace hub
