#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "installer/launch.h"

namespace hub {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Children of this process, running or ended but never collected.
int children() {
  int count = 0;
  const std::string me = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me) ++count;
  }
  return count;
}

// A stand-in for the system's opener, found on PATH: it records how many
// arguments it got and each of them, one record per start.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hub-launch-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "bin");
    log_ = root_ / "opened.log";
    const fs::path opener = root_ / "bin" / "hub-fake-opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$HUB_FAKE_OPENER_LOG\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    setenv("HUB_FAKE_OPENER_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("HUB_FAKE_OPENER_LOG");
    fs::remove_all(root_);
  }

  // What the fake opener recorded, once `starts` records are in.
  std::string opened(int starts) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      const std::string log = read_file(log_);
      if (std::count(log.begin(), log.end(), '\n') >= starts) return log;
      std::this_thread::sleep_for(5ms);
    }
    return read_file(log_);
  }

  fs::path root_;
  fs::path log_;
  std::string saved_path_;
  Opener opener_ = system_opener("hub-fake-opener");
};

TEST_F(LaunchTest, HandsTheInstallerPathToTheOpenerUnchanged) {
  const fs::path installer = root_ / "Zelvanor Downloads" / "Ostrel v1.0.13 $(setup) 'x'.pkg";
  fs::create_directories(installer.parent_path());
  std::ofstream(installer) << "pkg";
  const auto started = launch_installer(installer.string(), opener_);
  ASSERT_TRUE(started) << started.error;
  // A folder exists too, and is handed over like a file.
  ASSERT_TRUE(launch_installer(installer.parent_path().string(), opener_));
  const std::string log = opened(2);
  EXPECT_NE(log.find("1|" + installer.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("1|" + installer.parent_path().string() + "\n"), std::string::npos) << log;
}

TEST_F(LaunchTest, RefusesAMissingInstallerWithoutStartingAnything) {
  const std::string missing[] = {
      (root_ / "nothing here.pkg").string(),
      (root_ / "no-folder" / "a.pkg").string(),
      "",
      (root_ / "bin").string() + std::string("\0/x", 3),
  };
  for (const auto& path : missing) {
    EXPECT_EQ(launch_installer(path, opener_).error, "Installer not found: " + path);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(LaunchTest, OpensOnlyTrimmedHttpsAddresses) {
  ASSERT_TRUE(open_external_url("  https://accounts.example.com/signin?flow=a b \r\n", opener_));
  EXPECT_EQ(opened(1), "1|https://accounts.example.com/signin?flow=a b\n");

  const std::string refused[] = {
      "http://accounts.example.com/", "HTTPS://accounts.example.com/", "https:/x",
      "https://accounts.example.com/\nsignin", "javascript:alert(1)", "",
  };
  for (const auto& url : refused) {
    EXPECT_EQ(open_external_url(url, opener_).error, "Only HTTPS URLs can be opened externally") << url;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(log_), "1|https://accounts.example.com/signin?flow=a b\n");
}

TEST_F(LaunchTest, ReportsAnOpenerThatCannotStart) {
  const fs::path installer = root_ / "a.pkg";
  std::ofstream(installer) << "pkg";
  const Opener missing = system_opener("hub-no-such-opener");
  EXPECT_EQ(launch_installer(installer.string(), missing).error, "No such file or directory (os error 2)");
  EXPECT_EQ(open_external_url("https://example.com/", missing).error, "No such file or directory (os error 2)");
  const fs::path not_runnable = root_ / "bin" / "hub-plain-file";
  std::ofstream(not_runnable) << "just text";
  fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(start_detached(not_runnable.string(), "x").error, "Permission denied (os error 13)");
}

TEST_F(LaunchTest, LeavesNoZombiesBehind) {
  const fs::path installer = root_ / "a.pkg";
  std::ofstream(installer) << "pkg";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(launch_installer(installer.string(), opener_));
  ASSERT_TRUE(open_external_url("https://example.com/", opener_));
  opened(6);
  // The openers have written their records and end; each must then be
  // collected, not linger as a zombie child.
  int left = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    left = children();
    if (left == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left, 0);
}

TEST(DefaultOpener, IsTheBuildsOpener) {
  EXPECT_EQ(default_opener_program(), HUB_OPENER);
}

}  // namespace
}  // namespace hub
