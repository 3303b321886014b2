/*
 * Checks the built-in grants for the main window, then the resolution rules of PermissionSet on a
 * small hand-made table.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Permissions, MainWindowGetsTheDefaultGroupsTheUpdaterAndRestartButNotExit) {
  const auto set = PermissionSet::built_in();
  for (const char* granted :
       {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
        "plugin:updater|download_and_install", "plugin:process|restart", "plugin:resources|close",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:window|inner_size",
        "plugin:window|theme", "plugin:webview|webview_size", "plugin:path|resolve_directory", "plugin:app|version",
        "plugin:credentials|get", "plugin:credentials|set", "plugin:credentials|delete",
        "plugin:installers|cancel", "plugin:installers|show_folder", "plugin:library_cache|load",
        "plugin:library_cache|save", "plugin:library_cache|clear"})
    EXPECT_TRUE(set.allows("main", granted)) << granted;
  // Refused for different reasons: process exit has a definition that no capability grants,
  // updater|Check differs only in case, and the rest appear in no definition at all.
  for (const char* refused :
       {"plugin:process|exit", "plugin:fs|read_file", "plugin:shell|execute", "plugin:updater|Check", "get_platform",
        "plugin:credentials|list", "plugin:installers|launch", "plugin:library_cache|read"})
    EXPECT_FALSE(set.allows("main", refused)) << refused;
  // Grants belong to the label main only, so another label gets neither single nor grouped
  // commands.
  EXPECT_FALSE(set.allows("other", "plugin:updater|check"));
  EXPECT_FALSE(set.allows("other", "plugin:installers|cancel"));
  EXPECT_TRUE(set.allowed_commands("other").empty());
}

TEST(Permissions, GroupsResolveThroughNestingAndUnknownPermissionsAreAFault) {
  const std::vector<PermissionDefinition> defs = {
      {"a:one", {"plugin:a|one"}, {}},
      {"a:two", {"plugin:a|two"}, {"a:one"}},
      {"a:all", {}, {"a:two"}},
  };
  const std::vector<Capability> caps = {{"c", {"w1", "w2"}, {"a:all"}}};
  PermissionSet set(defs, caps);
  // Resolution runs a:all to a:two to a:one, three levels deep; w2, the capability's second
  // window, gets both commands, sorted.
  EXPECT_EQ(set.allowed_commands("w2"), (std::vector<std::string>{"plugin:a|one", "plugin:a|two"}));

  // An include of an id with no definition makes the constructor throw.
  const std::vector<Capability> broken = {{"c", {"w"}, {"a:missing"}}};
  EXPECT_THROW(PermissionSet(defs, broken), std::logic_error);
}

}  // namespace
}  // namespace hub
