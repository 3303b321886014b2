// The offline library: the last library the page loaded successfully, kept in
// one file of the Hub's data folder so the page can show it when the account
// service cannot be reached. The facility:
// "plugin:library_cache|load" {} -> the kept entry, or null when there is none
// or it cannot be read (never a failure);
// "plugin:library_cache|save" {entry} -> null;
// "plugin:library_cache|clear" {} -> null.
// Platform-free: the file's path is passed in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "shell/dispatcher.h"

namespace hub {

inline constexpr std::string_view library_cache_file_name = "offline-library.json";
// Larger entries are refused on save and ignored on load.
inline constexpr std::uintmax_t library_cache_max_bytes = 8u * 1024u * 1024u;

// Why `entry` is not an offline library entry ({account, savedAt,
// manifestText: text, remote: bool, products: list of objects}); nothing when
// it is one. Members beyond these are kept as given.
std::optional<std::string> library_entry_problem(const nlohmann::json& entry);

class LibraryCache {
 public:
  explicit LibraryCache(std::filesystem::path file) : file_(std::move(file)) {}

  // The kept entry; nothing when there is none or it is unreadable, too large
  // or not an entry, with the reason in `why` (empty when there is no file; an
  // unreadable file stays as it is).
  std::optional<nlohmann::json> load(std::string* why = nullptr) const;
  // Replaces the kept entry in one step (a new file in the same folder, made
  // durable, then renamed over the old one), readable by the user only. The
  // failure text when the entry is refused or could not be written.
  std::optional<std::string> save(const nlohmann::json& entry) const;
  // Removes the kept entry; no entry is not a failure.
  std::optional<std::string> clear() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Calls run one at a time on the worker, in the order they arrived; replies
// come back through `run_on_main`. `report` receives why a load found nothing.
FacilityHandler make_library_cache_facility(std::filesystem::path file, DispatchSeams seams,
                                            std::function<void(std::string_view line)> report);

}  // namespace hub
