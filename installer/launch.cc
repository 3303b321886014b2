#include "installer/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "base/os_error.h"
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

// The absolute path with every link, "." and ".." resolved, when it exists.
std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

// True when `path` lies below `folder` (both resolved), not the folder itself.
bool is_inside(const std::string& path, const std::string& folder) {
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.size() > prefix.size() && path.starts_with(prefix);
}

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

Started launch_installer(const std::string& path, const Opener& opener, const std::filesystem::path& installer_dir) {
  // A NUL byte would cut the path short and name some other file.
  if (path.find('\0') != std::string::npos) return Started::fail("Installer not found: " + path);
  // Only what the download stored may be opened: the path is judged by where
  // it really leads, links resolved, and that resolved path is what the opener
  // gets, so it cannot be read as an option or swapped for a link afterwards.
  const auto resolved = real_path(path);
  if (!resolved) return Started::fail("Installer not found: " + path);
  const auto folder = real_path(installer_dir.string());
  if (!folder || !is_inside(*resolved, *folder)) {
    return Started::fail("Installer is not in the Hub's download folder: " + path);
  }
  // Hidden names hold downloads still under way or unchecked (".<name>.partial").
  if (std::filesystem::path(path).filename().string().starts_with('.') ||
      std::filesystem::path(*resolved).filename().string().starts_with('.')) {
    return Started::fail("Installer is not a finished download: " + path);
  }
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return Started::fail("Installer not found: " + path);
  if (!S_ISREG(st.st_mode)) return Started::fail("Installer is not a regular file: " + path);
  return opener(*resolved);
}

Started open_external_url(const std::string& url, const Opener& opener) {
  const auto address = validated_https_url(url);
  if (!address) return Started::fail("Only HTTPS URLs can be opened externally");
  return opener(*address);
}

}  // namespace hub
