// The current user's home folder.
#pragma once

#include <optional>
#include <string>

namespace hub {

// HOME when set and not empty, else the home folder of the current user's
// entry in the user database, else none.
std::optional<std::string> user_home_folder();

}  // namespace hub
