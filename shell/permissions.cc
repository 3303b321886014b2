/*
 * Resolves which host and facility commands each window may call, from a static table of
 * permission definitions and a static list of granted capabilities. A definition either names
 * commands directly or groups other definitions by id. The PermissionSet constructor walks every
 * permission of every capability for each of its windows, follows groups recursively and records
 * each reachable command as a (window, command) pair. After construction the set is only read, and
 * unknown ids or over-deep nesting throw std::logic_error while it is built.
 */
#include "shell/permissions.h"

#include <functional>
#include <map>
#include <stdexcept>

namespace hub {
namespace {

// Built once on first call and kept for the program's life; its ids and commands are string_views
// of string literals, which have static storage, so the spans handed out never dangle.
const std::vector<PermissionDefinition>& definitions_table() {
  // Entries with no commands and a list of includes are groups: core:default, for instance, grants
  // nothing itself and reaches every core:*:default entry above it.
  static const std::vector<PermissionDefinition> table = {
      {"core:app:default",
       {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|default_window_icon"},
       {}},
      {"core:event:default",
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"},
       {}},
      {"core:image:default",
       {"plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
        "plugin:image|size"},
       {}},
      {"core:menu:default",
       {"plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
        "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
        "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
        "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
        "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon"},
       {}},
      {"core:path:default",
       {"plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
        "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute"},
       {}},
      {"core:resources:default", {"plugin:resources|close"}, {}},
      {"core:tray:default",
       {"plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
        "plugin:tray|set_show_menu_on_left_click"},
       {}},
      // Read-only queries of the web view and the window.
      {"core:webview:default",
       {"plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size"},
       {}},
      {"core:window:default",
       {"plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
        "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
        "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
        "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
        "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
        "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
        "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
        "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
        "plugin:window|is_always_on_top"},
       {}},
      {"core:default",
       {},
       {"core:app:default", "core:event:default", "core:image:default", "core:menu:default", "core:path:default",
        "core:resources:default", "core:tray:default", "core:webview:default", "core:window:default"}},
      {"updater:allow-check", {"plugin:updater|check"}, {}},
      {"updater:allow-download", {"plugin:updater|download"}, {}},
      {"updater:allow-install", {"plugin:updater|install"}, {}},
      {"updater:allow-download-and-install", {"plugin:updater|download_and_install"}, {}},
      {"updater:default",
       {},
       {"updater:allow-check", "updater:allow-download", "updater:allow-install",
        "updater:allow-download-and-install"}},
      {"process:allow-restart", {"plugin:process|restart"}, {}},
      {"process:allow-exit", {"plugin:process|exit"}, {}},
      // The stored session in the system's credential store (one entry only).
      {"credentials:allow-get", {"plugin:credentials|get"}, {}},
      {"credentials:allow-set", {"plugin:credentials|set"}, {}},
      {"credentials:allow-delete", {"plugin:credentials|delete"}, {}},
      {"credentials:default",
       {},
       {"credentials:allow-get", "credentials:allow-set", "credentials:allow-delete"}},
      // Stopping the page's own installer downloads and showing their folder.
      {"installers:allow-cancel", {"plugin:installers|cancel"}, {}},
      {"installers:allow-show-folder", {"plugin:installers|show_folder"}, {}},
      {"installers:default", {}, {"installers:allow-cancel", "installers:allow-show-folder"}},
      // The library kept for offline use (one file in the Hub's data folder).
      {"library_cache:allow-load", {"plugin:library_cache|load"}, {}},
      {"library_cache:allow-save", {"plugin:library_cache|save"}, {}},
      {"library_cache:allow-clear", {"plugin:library_cache|clear"}, {}},
      {"library_cache:default",
       {},
       {"library_cache:allow-load", "library_cache:allow-save", "library_cache:allow-clear"}},
  };
  return table;
}

// One capability, named default, binds the listed permissions to the window labelled main; any
// other label receives nothing.
const std::vector<Capability>& capability_table() {
  // Exiting through the process facility is deliberately not granted: only the
  // user closes the Hub.
  static const std::vector<Capability> table = {
      {"default", {"main"}, {"core:default", "updater:default", "process:allow-restart", "credentials:default", "installers:default",
        "library_cache:default"}},
  };
  return table;
}

}  // namespace

// Both spans view the static tables above, so they stay valid for the whole run.
std::span<const PermissionDefinition> permission_definitions() { return definitions_table(); }
std::span<const Capability> capabilities() { return capability_table(); }

PermissionSet::PermissionSet(std::span<const PermissionDefinition> definitions, std::span<const Capability> granted) {
  // Index for the recursive walk; emplace keeps the first definition when an id repeats. It points
  // into definitions, which need only outlive this constructor.
  std::map<std::string_view, const PermissionDefinition*> by_id;
  for (const auto& d : definitions) by_id.emplace(d.id, &d);

  // A std::function rather than a plain lambda so the lambda can call itself through the captured
  // reference when a group includes others.
  std::function<void(std::string_view, std::string_view, int)> grant = [&](std::string_view window,
                                                                          std::string_view permission, int depth) {
    auto it = by_id.find(permission);
    // An id that a capability or group names but no definition provides is a configuration fault,
    // so construction fails instead of granting less.
    if (it == by_id.end()) throw std::logic_error("unknown permission " + std::string(permission));
    // depth counts from 0 at the capability, so a chain of nine permissions (depths 0 to 8)
    // resolves and a tenth throws; a group that includes itself, directly or through others, ends
    // here instead of recursing forever.
    if (depth > 8) throw std::logic_error("permission groups nest too deeply at " + std::string(permission));
    // The set drops duplicates, so a command reached through two groups is stored once.
    for (auto command : it->second->commands) allowed_.emplace(std::string(window), std::string(command));
    for (auto child : it->second->includes) grant(window, child, depth + 1);
  };
  // Every window of a capability receives every permission of it; with two windows and one group,
  // the whole group is resolved twice, once per label.
  for (const auto& capability : granted)
    for (auto window : capability.windows)
      for (auto permission : capability.permissions) grant(window, permission, 0);
}

PermissionSet PermissionSet::built_in() { return PermissionSet(permission_definitions(), capabilities()); }

// Exact, case-sensitive match on both parts; a command absent from every definition is never
// allowed here.
bool PermissionSet::allows(std::string_view window_label, std::string_view command) const {
  return allowed_.contains(std::pair<std::string, std::string>(window_label, command));
}

// Scans every pair; since the set orders by window then command, one label's commands come out
// sorted, and an unknown label gives an empty list.
std::vector<std::string> PermissionSet::allowed_commands(std::string_view window_label) const {
  std::vector<std::string> out;
  for (const auto& [window, command] : allowed_)
    if (window == window_label) out.push_back(command);
  return out;
}

}  // namespace hub
