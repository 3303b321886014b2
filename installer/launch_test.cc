/*
 * Tests `launch_installer`, `open_external_url`, `start_detached` and `system_opener` against a
 * shell script put first on PATH, which appends "<its name>|<argument count>|<first argument>" to
 * the log named by HUB_FAKE_OPENER_LOG. Each test gets a fresh temporary root holding that bin
 * folder, the download folder and the log; SetUp prepends the bin folder to PATH and TearDown
 * restores it. The openers run detached, so tests poll the log (`opened`) or /proc (`children`)
 * against a deadline instead of waiting on processes. Tests of refusals wait briefly and then
 * expect no log file at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "installer/testing/test_files.h"
#include "installer/launch.h"

namespace hub {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using namespace std::chrono_literals;

// Children of this process, running or ended but never collected.
int children() {
  // Counts every /proc entry whose parent is this process, zombies included, so it reaches zero
  // only when each opener has ended and been collected.
  int count = 0;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Skips /proc entries that are not process ids, such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The command name in parentheses may itself hold spaces or ')', so the fields are read after
    // the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skips the ')' and the space after it: "4242 (sh) Z 4100 ..." leaves "Z 4100 ...", giving
    // state "Z" and parent "4100".
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me) ++count;
  }
  return count;
}

// A stand-in for the system's opener, found on PATH under the name of the
// build's opener: it records its own name, how many arguments it got and the
// first of them, one record per start.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer itself, so `pattern` ends up naming the created
    // folder.
    std::string pattern = (fs::temp_directory_path() / "hub-launch-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "bin");
    installers_ = root_ / "Zelvanor Downloads" / "Hub";
    fs::create_directories(installers_);
    log_ = root_ / "opened.log";
    // The script goes in under two names: the one `opener_` uses, and the build's default opener
    // name, so a plain `system_opener()` finds it on PATH ahead of the real one.
    for (const std::string& name : {std::string("hub-fake-opener"), default_opener_program()}) {
      const fs::path opener = root_ / "bin" / name;
      std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"${0##*/}\" \"$#\" \"$1\" >> \"$HUB_FAKE_OPENER_LOG\"\n";
      // posix_spawnp needs execute permission to start the script.
      fs::permissions(opener, fs::perms::owner_all);
    }
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Prepended, so the bin folder is searched before the rest of PATH.
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    // The spawned openers inherit this variable through `environ`.
    setenv("HUB_FAKE_OPENER_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("HUB_FAKE_OPENER_LOG");
    fs::remove_all(root_);
  }

  // What the fake opener recorded, once `starts` records are in.
  std::string opened(int starts) {
    // Polls every 5 ms for up to 10 s; after the deadline it hands back whatever is there, so a
    // failing comparison shows the records that did arrive.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      const std::string log = read_file(log_);
      if (std::count(log.begin(), log.end(), '\n') >= starts) return log;
      std::this_thread::sleep_for(5ms);
    }
    return read_file(log_);
  }

  fs::path installer(const std::string& name) {
    const fs::path path = installers_ / name;
    std::ofstream(path) << "pkg";
    return path;
  }

  Started launch(const std::string& path) { return launch_installer(path, opener_, installers_); }

  fs::path root_;
  fs::path installers_;  // the download folder
  fs::path log_;
  std::string saved_path_;
  // A fixed program name, so every record made through `opener_` begins with "hub-fake-opener".
  Opener opener_ = system_opener("hub-fake-opener");
};

// The name holds "$(setup)", spaces and quotes; the opener is started without a shell, so the log
// shows one argument carrying the path unchanged.
TEST_F(LaunchTest, StartsTheBuildsOpenerWithTheInstallersAbsolutePathAlone) {
  // The opener a plain `system_opener()` starts is the build's own, looked up on PATH.
  const fs::path file = installer("Ostrel v1.0.13 $(setup) 'x'.pkg");
  const auto started = launch_installer(file.string(), system_opener(), installers_);
  ASSERT_TRUE(started) << started.error;
  EXPECT_EQ(opened(1), default_opener_program() + "|1|" + file.string() + "\n");
}

TEST_F(LaunchTest, HandsOverTheResolvedPathOfAnInstallerInTheDownloadFolder) {
  // A name beginning with a dash reaches the opener inside an absolute path that begins with '/',
  // so it cannot be taken as an option.
  const fs::path file = installer("-rf.pkg");  // no option to the opener: the path is absolute
  fs::create_directory(installers_ / "sub");
  fs::create_symlink(file, installers_ / "sub" / "link.pkg");
  fs::create_directory_symlink(installers_, root_ / "Hub link");
  // Four spellings of one file (direct, through "..", through a link inside the folder, through a
  // link to the folder) must each reach the opener as the same resolved path.
  const std::string given[] = {
      file.string(),
      (installers_ / "sub" / ".." / "-rf.pkg").string(),
      (installers_ / "sub" / "link.pkg").string(),
      (root_ / "Hub link" / "-rf.pkg").string(),
  };
  for (const auto& path : given) ASSERT_TRUE(launch(path)) << path;
  // The download folder itself may be reached through a link.
  ASSERT_TRUE(launch_installer(file.string(), opener_, root_ / "Hub link"));
  // The openers run side by side, so their records come in any order.
  const std::string log = opened(5);
  // All five expected lines are identical, so their order in the log does not matter.
  std::string only_this;
  for (int i = 0; i < 5; ++i) only_this += "hub-fake-opener|1|" + file.string() + "\n";
  EXPECT_EQ(log.size(), only_this.size()) << log;
  // A spelling that was not resolved, such as one through "sub/..", would add slashes, which this
  // count shows apart from the plain comparison.
  EXPECT_EQ(std::count(log.begin(), log.end(), '/'), std::count(only_this.begin(), only_this.end(), '/')) << log;
  EXPECT_EQ(log, only_this);
}

// Refusals are checked in the order the code applies them: outside the folder, then a hidden name,
// then not a regular file.
TEST_F(LaunchTest, RefusesAnythingButARegularFileInTheDownloadFolder) {
  const fs::path outside = root_ / "elsewhere.pkg";
  std::ofstream(outside) << "pkg";
  // Links inside the folder are judged by their targets, so these two count as outside it.
  fs::create_symlink("/etc/passwd", installers_ / "passwd.pkg");
  fs::create_symlink(outside, installers_ / "out.pkg");
  fs::create_directories(installers_ / "Folder.pkg");
  // `stat` only examines the pipe, so refusing it never blocks on opening it.
  ASSERT_EQ(mkfifo((installers_ / "pipe.pkg").c_str(), 0600), 0);
  std::ofstream(installers_ / ".a.pkg.partial") << "half a pkg";
  // The link's own name is not hidden, but the file it resolves to is, so it is still refused as
  // unfinished.
  fs::create_symlink(installers_ / ".a.pkg.partial", installers_ / "unfinished.pkg");
  fs::create_directories(root_ / "Zelvanor Downloads" / "Hub-other");
  // "Hub-other" shares the folder's name as a prefix; `is_inside` compares with a trailing '/', so
  // it does not count as inside.
  std::ofstream(root_ / "Zelvanor Downloads" / "Hub-other" / "a.pkg") << "pkg";

  const auto not_in_folder = [](const std::string& path) {
    return "Installer is not in the Hub's download folder: " + path;
  };
  const auto not_a_file = [](const std::string& path) { return "Installer is not a regular file: " + path; };
  const auto unfinished = [](const std::string& path) { return "Installer is not a finished download: " + path; };
  const std::pair<std::string, std::string> cases[] = {
      {"/etc/passwd", not_in_folder("/etc/passwd")},
      {outside.string(), not_in_folder(outside.string())},
      {(installers_ / "passwd.pkg").string(), not_in_folder((installers_ / "passwd.pkg").string())},
      {(installers_ / "out.pkg").string(), not_in_folder((installers_ / "out.pkg").string())},
      {(installers_ / ".." / "Hub-other" / "a.pkg").string(), not_in_folder((installers_ / ".." / "Hub-other" / "a.pkg").string())},
      {installers_.string(), not_in_folder(installers_.string())},
      {(installers_ / "Folder.pkg").string(), not_a_file((installers_ / "Folder.pkg").string())},
      {(installers_ / "pipe.pkg").string(), not_a_file((installers_ / "pipe.pkg").string())},
      {(installers_ / ".a.pkg.partial").string(), unfinished((installers_ / ".a.pkg.partial").string())},
      {(installers_ / "unfinished.pkg").string(), unfinished((installers_ / "unfinished.pkg").string())},
  };
  for (const auto& [path, message] : cases) EXPECT_EQ(launch(path).error, message) << path;
  // Without a download folder nothing at all can be launched.
  EXPECT_EQ(launch_installer(outside.string(), opener_, root_ / "no such folder").error,
            not_in_folder(outside.string()));
  // Gives any opener that was wrongly started time to write its record before checking that no log
  // exists.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LaunchTest, RefusesAMissingInstallerWithoutStartingAnything) {
  // The last path names a real file followed by an embedded NUL; realpath would stop at the NUL
  // and find "a.pkg", so the NUL check must refuse it first.
  const std::string missing[] = {
      (installers_ / "nothing here.pkg").string(),
      (installers_ / "no-folder" / "a.pkg").string(),
      "",
      "-rf",
      installer("a.pkg").string() + std::string("\0/x", 3),
  };
  for (const auto& path : missing) {
    EXPECT_EQ(launch(path).error, "Installer not found: " + path);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LaunchTest, OpensOnlyTrimmedHttpsAddresses) {
  // Surrounding spaces and the trailing "\r\n" are trimmed, while the inner space survives into
  // the argument.
  ASSERT_TRUE(open_external_url("  https://accounts.example.com/signin?flow=a b \r\n", opener_));
  EXPECT_EQ(opened(1), "hub-fake-opener|1|https://accounts.example.com/signin?flow=a b\n");

  const std::string refused[] = {
      "http://accounts.example.com/", "HTTPS://accounts.example.com/", "https:/x",
      "https://accounts.example.com/\nsignin", "javascript:alert(1)", "",
  };
  for (const auto& url : refused) {
    EXPECT_EQ(open_external_url(url, opener_).error, "Only HTTPS URLs can be opened externally") << url;
  }
  std::this_thread::sleep_for(50ms);
  // The exact log proves that no refused address started an opener.
  EXPECT_EQ(read_file(log_), "hub-fake-opener|1|https://accounts.example.com/signin?flow=a b\n");
}

TEST_F(LaunchTest, ReportsAnOpenerThatCannotStart) {
  const fs::path file = installer("a.pkg");
  const Opener missing = system_opener("hub-no-such-opener");
  // posix_spawnp reports ENOENT for a program missing from PATH, and both entry points pass its
  // text on unchanged.
  EXPECT_EQ(launch_installer(file.string(), missing, installers_).error, "No such file or directory (os error 2)");
  EXPECT_EQ(open_external_url("https://example.com/", missing).error, "No such file or directory (os error 2)");
  const fs::path not_runnable = root_ / "bin" / "hub-plain-file";
  std::ofstream(not_runnable) << "just text";
  fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);
  // A path containing '/' is used directly, without a PATH search, and a file without execute
  // permission fails with EACCES.
  EXPECT_EQ(start_detached(not_runnable.string(), "x").error, "Permission denied (os error 13)");
}

TEST_F(LaunchTest, LeavesNoZombiesBehind) {
  const fs::path file = installer("a.pkg");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(launch(file.string()));
  ASSERT_TRUE(open_external_url("https://example.com/", opener_));
  // Waits until all six openers have written, that is, until they are about to end.
  opened(6);
  // The openers have written their records and end; each must then be
  // collected, not linger as a zombie child.
  int left = -1;
  // Each reaper thread needs a moment to collect its child, so the count is polled for up to 10 s
  // instead of read once.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    left = children();
    if (left == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace hub
