// Linux: the program file from /proc/self/exe, ELF programs, execv.
#include "updater/platform.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.h"

namespace hub::platform {

Outcome<std::filesystem::path> running_program_path() {
  std::error_code error;
  // The error_code overload reports a failure instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Outcome<std::filesystem::path>::fail("cannot find the running program: " + error.message());
  return Outcome<std::filesystem::path>::ok(std::move(path));
}

// A head shorter than four bytes is never judged a native program.
bool is_native_program(std::string_view head) { return head.starts_with("\x7f" "ELF"); }

std::string exec_program(const std::filesystem::path& program, char** argv) {
  // execv returns only on failure, so reaching the next line means errno holds its reason.
  execv(program.c_str(), argv);
  return os_error_text(errno);
}

}  // namespace hub::platform
