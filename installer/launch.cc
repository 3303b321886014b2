#include "installer/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "installer/os_error.h"
#include "installer/text.h"

extern char** environ;

namespace hub {
namespace {

// posix_spawn attributes, released on every path.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

}  // namespace

std::string default_opener_program() { return HUB_OPENER; }

Opener system_opener(std::string program) {
  return [program = std::move(program)](const std::string& argument) {
    return start_detached(program, argument);
  };
}

Started start_detached(const std::string& program, const std::string& argument) {
  SpawnAttributes attributes;
  if (!attributes.ok()) return Started::fail(os_error_text(ENOMEM));
  // The opener starts with no blocked signals and default SIGPIPE handling,
  // whatever the Hub's own threads have set up.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &empty);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_arg = program;
  std::string argument_copy = argument;
  char* argv[] = {program_arg.data(), argument_copy.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv, environ);
  if (error != 0) return Started::fail(os_error_text(error));
  // Nobody waits for the opener, but its exit must still be collected: an
  // orphan is not reaped on every system, and a zombie would stay until the Hub ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener has started all the same.
  }
  return Started::ok({});
}

Started launch_installer(const std::string& path, const Opener& opener) {
  struct stat st {};
  // A NUL byte would cut the path short and name some other file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return Started::fail("Installer not found: " + path);
  return opener(path);
}

Started open_external_url(const std::string& url, const Opener& opener) {
  const auto address = validated_https_url(url);
  if (!address) return Started::fail("Only HTTPS URLs can be opened externally");
  return opener(*address);
}

}  // namespace hub
