// The web content carried inside the executable, and how a request path finds
// its asset. The table is generated at build time from the user interface's
// build output; each entry is stored Brotli-compressed (pictures that do not
// compress are stored as they are).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hub {

enum class AssetEncoding { brotli, raw };

struct AssetEntry {
  std::string_view path;  // absolute, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;
  AssetEncoding encoding;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);
  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

using DebugLog = std::function<void(std::string_view line)>;

// Finds the asset for a request path (without query or fragment): a trailing
// "/" is dropped, the path is percent-decoded, then the path, the path with
// ".html", the path with "/index.html" and finally "index.html" are tried, each
// miss logged. An entry that fails to decompress counts as a miss. None only
// when even "/index.html" is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const DebugLog& log);

// Percent-decodes `text`; a "%" not followed by two hexadecimal digits stays as
// it is. Byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The bytes of an entry, decompressed when stored compressed; none when damaged.
std::optional<std::string> asset_bytes(const AssetEntry& entry);

// The content type: a recognised binary kind by its leading bytes, else by the
// extension of the requested path (no extension: "text/html").
std::string content_type_for(std::string_view data, std::string_view requested_path);

// The path of an address on the application's own scheme and host, without
// query and fragment; none for any other scheme or host.
std::optional<std::string> app_request_path(std::string_view uri);

// The table built into this executable, and the bridge script injected into
// every page of the window (both generated at build time).
const AssetTable& embedded_assets();
std::string_view injected_script();

}  // namespace hub
