// Files the page saves through the web view's download facility (the support
// log): which downloads the host accepts, and under which name a file lands in
// the user's download folder. Platform-free; each window backend applies it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hub {

// True when a download of `source_uri`, started while `page_uri` was shown, is
// the Hub's own: a blob: address made by the app's origin, from an app page.
// Anything else (a link to a remote file, a page the view strayed to) is not.
bool is_own_download(std::string_view source_uri, std::string_view page_uri, bool dev_server);

// The suggested name made into one plain file name: path separators and
// control characters removed, surrounding spaces trimmed. None when nothing
// usable is left ("", "." and "..").
std::optional<std::string> safe_download_name(std::string_view suggested);

// `name` with " (n)" before its extension: "log.json" -> "log (2).json";
// n = 0 answers `name` itself.
std::string numbered_name(std::string_view name, int n);

// The first of `name`, "name (1)", "name (2)"... that `taken` says is free;
// none when too many are taken.
std::optional<std::string> first_free_name(std::string_view name,
                                           const std::function<bool(const std::string& candidate)>& taken);

}  // namespace hub
