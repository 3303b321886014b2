// Which host and facility commands ("plugin:<facility>|<command>") a window may
// call. The program's own commands need no permission; everything else the
// page sends must be granted to the window it comes from.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub {

struct PermissionDefinition {
  std::string_view id;                         // e.g. "process:allow-restart"
  std::vector<std::string_view> commands;      // full command names it allows
  std::vector<std::string_view> includes;      // other permissions it groups
};

// A capability binds granted permissions to window labels.
struct Capability {
  std::string_view id;
  std::vector<std::string_view> windows;
  std::vector<std::string_view> permissions;
};

// Every permission the host and its facilities define.
std::span<const PermissionDefinition> permission_definitions();
// The capabilities this build grants: one, for the window "main".
std::span<const Capability> capabilities();

class PermissionSet {
 public:
  // Resolves the capabilities (groups included) into allowed commands per window.
  PermissionSet(std::span<const PermissionDefinition> definitions, std::span<const Capability> granted);
  static PermissionSet built_in();

  bool allows(std::string_view window_label, std::string_view command) const;
  // The resolved commands for one window, sorted.
  std::vector<std::string> allowed_commands(std::string_view window_label) const;

 private:
  std::set<std::pair<std::string, std::string>, std::less<>> allowed_;  // (window, command)
};

}  // namespace hub
