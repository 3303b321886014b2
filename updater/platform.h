// What the self-update needs from the operating system, one file per platform
// (platform_linux.cc here; a macOS build adds platform_macos.cc).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "scan/records.h"

namespace hub::platform {

// The absolute path of the running program's file. Ask at start-up: once an
// update has replaced that file, the running process no longer has a name.
Outcome<std::filesystem::path> running_program_path();

// Whether a file that begins with `head` is a program this machine can run
// (its executable format), judged without running it.
bool is_native_program(std::string_view head);

// Replaces this process with a new run of `program`, keeping `argv`. Returns
// only when that fails, with the reason.
std::string exec_program(const std::filesystem::path& program, char** argv);

}  // namespace hub::platform
