// The Hub's version. Its one source is the project version in CMakeLists.txt,
// compiled into app_version.cc alone, so a build of the same program at
// another version (the self-update's end-to-end test) differs in that file only.
#pragma once

#include <string_view>

namespace hub {

struct VersionParts {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// "0.1.9": what get_app_version answers and what updates are compared with.
std::string_view app_version();
VersionParts app_version_parts();

}  // namespace hub
