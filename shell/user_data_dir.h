// Where the Hub keeps its own files for the user: "<user data folder>/<identity::data_folder>".
// Each platform answers in its own file (user_data_dir_linux.cc here; on macOS
// the user data folder is ~/Library/Application Support).
#pragma once

#include <filesystem>

namespace hub {

std::filesystem::path hub_user_data_dir();

}  // namespace hub
