// The self-update facility's settings for this build: the feed and key from
// the identity, this program's version and platform, and the program file
// that an update replaces.
#pragma once

#include <filesystem>

#include "updater/self_update.h"

namespace hub {

// Development builds (HUB_DEV_BUILD) take the feed from HUB_DEV_UPDATE_FEED,
// the key from HUB_DEV_UPDATE_PUBKEY and one more trusted CA file from
// HUB_DEV_CA_FILE when those are set, so they can update from the development
// service; release builds read no environment.
UpdaterConfig updater_settings(const std::filesystem::path& program_path);

}  // namespace hub
