/*
 * Decides which web view downloads the host accepts and makes a suggested name into one unused
 * file name. Whether a name is taken is asked through a callback, so no file system is touched
 * here.
 */
#include "shell/downloads.h"

#include "shell/bridge.h"

namespace hub {
namespace {

// The highest number first_free_name tries, so at most 10000 candidates are checked.
constexpr int most_numbered_names = 9999;

// Drops slashes of both kinds and control bytes. Bytes from 0x80 upward pass, so UTF-8 letters
// survive.
bool is_dropped(unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7f; }

}  // namespace

bool is_own_download(std::string_view source_uri, std::string_view page_uri, bool dev_server) {
  constexpr std::string_view blob = "blob:";
  if (!source_uri.starts_with(blob)) return false;
  // A blob address carries its creator's origin: "blob:zelvanor://localhost/<id>".
  return is_app_page(source_uri.substr(blob.size()), dev_server) && is_app_page(page_uri, dev_server);
}

std::optional<std::string> safe_download_name(std::string_view suggested) {
  std::string name;
  for (unsigned char c : suggested)
    if (!is_dropped(c)) name += static_cast<char>(c);
  // Only spaces are trimmed. For example, "/../" loses its slashes, becomes "..", and is refused
  // below.
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // A leading dot starts a hidden name, not an extension.
  auto dot = name.rfind('.');
  // With no dot, or only a leading dot, the number goes at the end: ".env" with 1 gives ".env
  // (1)". Otherwise it goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::optional<std::string> first_free_name(std::string_view name,
                                           const std::function<bool(const std::string& candidate)>& taken) {
  for (int n = 0; n <= most_numbered_names; ++n) {
    std::string candidate = numbered_name(name, n);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace hub
