/*
 * Gives the version text and its numeric parts from macros the build defines; without HUB_VERSION
 * compilation stops.
 */
#include "shell/app_version.h"

#ifndef HUB_VERSION
#error "HUB_VERSION must be defined by the build (the project version)"
#endif

namespace hub {

std::string_view app_version() { return HUB_VERSION; }
VersionParts app_version_parts() { return {HUB_VERSION_MAJOR, HUB_VERSION_MINOR, HUB_VERSION_PATCH}; }

}  // namespace hub
