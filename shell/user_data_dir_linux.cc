// Linux: the XDG data folder ($XDG_DATA_HOME, else ~/.local/share), the same
// one the web view keeps the page's stored data under.
#include <glib.h>

#include "shell/app_identity.h"
#include "shell/user_data_dir.h"

namespace hub {

std::filesystem::path hub_user_data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / std::string(identity::data_folder);
}

}  // namespace hub
