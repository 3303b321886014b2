// The version order shared by both halves of the Hub: the page's library model
// (compareVersions in web/account/library.ts) and the native self-update
// compare versions by this same rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hub {

// The digit groups of the first run of decimal digits with dot-separated
// digit groups after it, each without leading zeros ("0" for a group of
// zeros); {"0"} when the text has no digit. "v2.1-beta3" gives {"2", "1"}.
std::vector<std::string> version_groups(std::string_view text);

// -1, 0 or 1. Both empty: 0; only `a` empty: -1; only `b` empty: 1. Otherwise
// the digit groups are compared in order as whole numbers (however long), a
// missing group counting as 0.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace hub
