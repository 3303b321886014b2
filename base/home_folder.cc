/*
 * Finds the current user's home folder, preferring the HOME variable and falling back to the user
 * database.
 */
#include "base/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace hub {

std::optional<std::string> user_home_folder() {
  // An empty HOME counts as unset and falls through to the database lookup.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no limit, so a fixed 16384-byte buffer is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

}  // namespace hub
