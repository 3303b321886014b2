/*
 * Serves the embedded web content. app_request_path accepts only addresses on the application's
 * own scheme and host and cuts their query and fragment. serve_asset then percent-decodes the path
 * into UTF-8 text and tries a fixed list of candidates against the table's path index. A matching
 * entry is decompressed with Brotli when stored compressed and is typed first by its leading
 * bytes, then by the extension of the requested path. The table holds only views and pointers, so
 * the entry array and the bytes it points to must outlive it.
 */
#include "shell/assets.h"

#include <array>
#include <cstring>

#include <brotli/decode.h>

#include "base/text.h"
#include "base/utf8.h"
#include "shell/app_identity.h"

namespace hub {
namespace {

// Gives the value of one hexadecimal digit in either case, or -1, so the caller can leave a
// malformed escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_bytes(std::string_view data, std::string_view magic) { return data.substr(0, magic.size()) == magic; }

// Gives the text after the last dot of the final path segment: "a.b/c" gives empty, "x/app.min.js"
// gives "js".
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
  by_path_.reserve(entries.size());
  // emplace keeps the first entry when two share a path, so a later duplicate is never found.
  for (const auto& e : entries_) by_path_.emplace(e.path, &e);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = by_path_.find(path);
  return it == by_path_.end() ? nullptr : it->second;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist, so "%4" at the end of the text stays literal.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Escapes can yield any byte, such as %FF, so the repair runs only after every escape is joined;
  // this lets "%C3%A9" form one character rather than two replacements.
  return lossy_utf8(bytes);
}

std::optional<std::string> asset_bytes(const AssetEntry& entry) {
  if (entry.encoding == AssetEncoding::raw) return std::string(reinterpret_cast<const char*>(entry.data), entry.size);

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  // Output starts as large as the input (at least one byte) and doubles each time the decoder asks
  // for more room; written counts the bytes produced across all rounds.
  std::string out(entry.size == 0 ? 1 : entry.size, '\0');  // grows as needed
  std::size_t available_in = entry.size;
  const uint8_t* next_in = entry.data;
  std::size_t written = 0;
  BrotliDecoderResult result;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the end of the stream mean the entry is damaged too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string content_type_for(std::string_view data, std::string_view requested_path) {
  if (starts_with_bytes(data, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with_bytes(data, "GIF87a") || starts_with_bytes(data, "GIF89a")) return "image/gif";
  if (data.size() >= 12 && starts_with_bytes(data, "RIFF") && data.substr(8, 4) == "WEBP") return "image/webp";
  if (starts_with_bytes(data, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with_bytes(data, std::string_view("\x00\x01\x00\x00", 4)) || starts_with_bytes(data, "true"))
    return "font/ttf";
  if (starts_with_bytes(data, "OTTO")) return "font/otf";
  if (starts_with_bytes(data, "wOFF")) return "font/woff";
  if (starts_with_bytes(data, "wOF2")) return "font/woff2";
  if (starts_with_bytes(data, "%PDF-")) return "application/pdf";
  if (starts_with_bytes(data, "\x1F\x8B")) return "application/gzip";

  // The extension is lower-cased and taken from the requested path, not from the candidate served,
  // so "/missing.js" answered with index.html is typed text/javascript.
  const std::string ext = ascii_lower(extension_of(requested_path));
  if (ext.empty() || ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "wasm") return "application/wasm";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, const DebugLog& log) {
  // Only one trailing slash is dropped, and this happens before decoding.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  // Stripping the slash lets every candidate be joined to "/" once; "/" becomes empty and then
  // "index.html".
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For path "about" the order is "about", "about.html", "about/index.html" and "index.html".
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::optional<std::string> bytes;
    if (const AssetEntry* entry = table.find("/" + candidates[i])) bytes = asset_bytes(*entry);
    // An entry that fails to decompress leaves bytes empty and falls through to the next
    // candidate, like a miss.
    if (bytes) return ServedAsset{*bytes, content_type_for(*bytes, path)};
    // Each line names the path as asked for, and the candidate tried next.
    if (i + 1 < candidates.size() && log) log("Asset `" + path + "` not found; fallback to " + candidates[i + 1]);
  }
  // This is reached only when every candidate, index.html included, is missing or damaged.
  return std::nullopt;
}

std::optional<std::string> app_request_path(std::string_view uri) {
  const std::string prefix = std::string(identity::url_scheme) + "://" + std::string(identity::url_host);
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // The host must end here: "zelvanor://localhost.evil/" is another host.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // An empty rest, as for the bare host, becomes "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest.empty() ? "/" : rest);
}

}  // namespace hub
