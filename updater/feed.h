// The Hub's update feed ("/hub/latest.json"): one offered version with its
// release notes and publication date, and per platform the address of the
// update archive and its minisign signature:
//
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T09:00:00Z",
//    "platforms": {"macos-universal": {"url": "https://...tar.gz",
//                                      "signature": "<base64 of the .minisig file>"}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scan/records.h"

namespace hub {

struct UpdateOffer {
  std::string version;          // offered
  std::string current_version;  // running
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;        // the archive, HTTPS
  std::string signature;  // as the feed carries it
  nlohmann::json raw_json;  // the feed as received
};

// Reads a feed. None when it offers no version newer than `current_version`
// (by compare_versions); otherwise the entry for `platform`. Fails with the
// reason when the feed cannot be read or has no usable entry for `platform`.
Outcome<std::optional<UpdateOffer>> parse_update_feed(std::string_view text, std::string_view platform,
                                                      std::string_view current_version);

// True for a trimmed address that begins with "https://" and holds no control
// character or space.
bool is_https_url(std::string_view url);

}  // namespace hub
