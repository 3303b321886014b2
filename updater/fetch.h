// The facility's network work: the feed and the update archive, over HTTPS
// only, each within the caller's time-out. The archive's download is reported
// as events: Started (with the announced length), Progress for every piece,
// Finished once all bytes are in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scan/records.h"

namespace hub {

struct FetchOptions {
  std::optional<std::filesystem::path> extra_ca_file;
  std::optional<std::chrono::milliseconds> timeout;
};

// The feed's text, or none when the server answers 204 No Content.
Outcome<std::optional<std::string>> fetch_update_feed(const std::string& url, const FetchOptions& options);

struct DownloadEvent {
  enum class Kind { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};

// Reads are gathered into pieces of at least this many bytes (the last piece
// may be smaller), so a large archive does not flood the page with events.
inline constexpr std::size_t progress_piece_bytes = 128 * 1024;
// No Hub archive comes near this; anything larger is refused before it fills memory.
inline constexpr std::uint64_t max_archive_bytes = 512ull * 1024 * 1024;

// The archive's bytes. `on_event` runs on the calling thread.
Outcome<std::string> download_update_archive(const std::string& url, const FetchOptions& options,
                                             const std::function<void(const DownloadEvent&)>& on_event);

}  // namespace hub
