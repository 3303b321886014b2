/*
 * Checks that HOME wins when set, and that an empty HOME falls through to the user database.
 */
#include "base/home_folder.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(UserHomeFolder, HomeVariableElseUserDatabase) {
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string restore = saved ? saved : "";
  setenv("HOME", "/Users/ada", 1);
  EXPECT_EQ(user_home_folder(), "/Users/ada");
  setenv("HOME", "", 1);
  const std::optional<std::string> from_database = user_home_folder();
  // Passes only where the test user's database entry names a non-empty home folder.
  EXPECT_TRUE(from_database && !from_database->empty());
  if (saved) {
    setenv("HOME", restore.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace hub
