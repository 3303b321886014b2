/*
 * Fills the updater's config from the compiled-in identity and version and the given program path;
 * development builds can take the feed, key and an extra CA file from the environment.
 */
#include "shell/updater_settings.h"

#include <cstdlib>

#include "shell/app_identity.h"
#include "shell/app_version.h"

namespace hub {
namespace {

#ifdef HUB_DEV_BUILD
void override_from_env(std::string& setting, const char* name) {
  // An unset or empty variable leaves the built-in value in place.
  if (const char* value = std::getenv(name); value && *value) setting = value;
}
#endif

}  // namespace

UpdaterConfig updater_settings(const std::filesystem::path& program_path) {
  UpdaterConfig config;
  config.endpoint = identity::updater::endpoint;
  config.pubkey = identity::updater::pubkey;
  config.current_version = app_version();
  config.platform = identity::platform;
  config.program_path = program_path;
  config.program_name = identity::program_name;
#ifdef HUB_DEV_BUILD
  override_from_env(config.endpoint, "HUB_DEV_UPDATE_FEED");
  override_from_env(config.pubkey, "HUB_DEV_UPDATE_PUBKEY");
  if (const char* ca = std::getenv("HUB_DEV_CA_FILE"); ca && *ca) config.extra_ca_file = std::filesystem::path(ca);
#endif
  return config;
}

}  // namespace hub
