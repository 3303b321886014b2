/*
 * Tests install_update against real temporary folders: each case builds a fresh installation
 * holding an old fake program with mode 0755, runs an install and checks the outcome. Archives
 * come from make_tar_gz, and FailingFiles wraps the real file operations to fail exactly one
 * chosen step, so every failure path is shown to leave the folder with the old bytes and no
 * leftover temporary file.
 */
#include "updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/test_archive.h"
#include "updater/test_files.h"

namespace hub {
namespace {

namespace fs = std::filesystem;
using hub::testing::ArchiveEntry;
using hub::testing::fake_program;
using hub::testing::make_tar_gz;
using hub::testing::read_file;
using hub::testing::write_file;

constexpr const char* program = "zelvanor-hub";

// A temporary installation: a folder with the installed program in it.
struct Installation {
  hub::testing::TempDir dir;
  fs::path installed = dir / program;
  std::string old_bytes = fake_program("old version");

  Installation() {
    write_file(installed, old_bytes);
    fs::permissions(installed, fs::perms(0755));
  }
  // The folder holds the old program, byte for byte, and nothing else.
  void expect_unchanged(const std::string& why) const {
    EXPECT_EQ(read_file(installed), old_bytes) << why;
    std::vector<std::string> names;
    // Listing the folder catches a temporary file left behind, which comparing the program's bytes
    // alone would miss.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{program}) << why;
  }
};

TEST(InstallUpdate, ReplacesTheProgramWithTheArchivedOne) {
  Installation installation;
  const std::string new_bytes = fake_program("new version");
  const std::string archive =
      make_tar_gz({{"./README.txt", "notes", AE_IFREG}, {std::string("./") + program, new_bytes, AE_IFREG, "", false, 0700}});
  ASSERT_EQ(install_update(archive, installation.installed, program), std::nullopt);
  EXPECT_EQ(read_file(installation.installed), new_bytes);
  // The installed program's permissions are kept, and nothing else was unpacked.
  EXPECT_EQ(fs::status(installation.installed).permissions(), fs::perms(0755));
  // One entry means neither a temporary file nor the README remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(installation.dir.path()), fs::directory_iterator()), 1);
}

TEST(InstallUpdate, BadArchivesLeaveTheInstallationAsItWas) {
  const std::string good = fake_program("new");
  const std::string complete = make_tar_gz({{program, good}});
  // Each case pairs an archive with the start of the expected error, matched by prefix because
  // libarchive's own text follows "cannot be read: ". Cases cover unreadable input, a missing or
  // misplaced program, unsafe paths even after the program's entry, links, folders, duplicates and
  // content that is not a native program.
  const struct {
    const char* name;
    std::string archive;
    const char* error;
  } cases[] = {
      {"not an archive", "plain text, not gzip", "the update archive cannot be read: "},
      {"truncated", complete.substr(0, complete.size() / 2), "the update archive cannot be read: "},
      {"empty", "", "the update archive cannot be read: "},
      {"program missing", make_tar_gz({{"other", good}}), "the update archive holds no zelvanor-hub"},
      {"program in a folder", make_tar_gz({{"bin/zelvanor-hub", good}}), "the update archive holds no zelvanor-hub"},
      {"climbs out", make_tar_gz({{"../zelvanor-hub", good}}),
       "the update archive holds a path outside its folder: ../zelvanor-hub"},
      {"climbs out later", make_tar_gz({{program, good}, {"a/../../evil", "x"}}),
       "the update archive holds a path outside its folder: a/../../evil"},
      {"absolute", make_tar_gz({{"/usr/bin/zelvanor-hub", good}}),
       "the update archive holds a path outside its folder: /usr/bin/zelvanor-hub"},
      {"symbolic link", make_tar_gz({{program, "", AE_IFLNK, "/bin/sh"}}),
       "the update archive's zelvanor-hub is not a regular file"},
      {"hard link", make_tar_gz({{"real", good}, {program, "", AE_IFREG, "real", true}}),
       "the update archive's zelvanor-hub is not a regular file"},
      {"folder", make_tar_gz({{program, "", AE_IFDIR}}), "the update archive's zelvanor-hub is not a regular file"},
      {"twice", make_tar_gz({{program, good}, {std::string("./") + program, good}}),
       "the update archive holds zelvanor-hub more than once"},
      {"not a program", make_tar_gz({{program, "#!/bin/sh\necho hi\n"}}),
       "the update archive's zelvanor-hub is not a program for this machine"},
  };
  // A fresh installation per case, so one case's leftovers cannot hide or cause another's result.
  for (const auto& c : cases) {
    Installation installation;
    auto error = install_update(c.archive, installation.installed, program);
    ASSERT_TRUE(error) << c.name << ": installed";
    EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
    installation.expect_unchanged(c.name);
  }
}

// Real file operations, with the n-th one failing as a full disk would.
class FailingFiles final : public InstallFiles {
 public:
  // fail_at counts from zero over calls to create_temp, write, finish and rename; close and remove
  // are never failed. With -1 no call matches, so the object only counts.
  explicit FailingFiles(int fail_at) : fail_at_(fail_at) {}
  Outcome<std::pair<int, fs::path>> create_temp(const fs::path& dir, const std::string& prefix) override {
    if (step()) return Outcome<std::pair<int, fs::path>>::fail("Permission denied (os error 13)");
    return InstallFiles::create_temp(dir, prefix);
  }
  std::optional<std::string> write(int fd, const char* data, std::size_t size) override {
    if (step()) {
      // Half the bytes really reach the file first, so the temporary file holds partial data that
      // the install must remove.
      InstallFiles::write(fd, data, size / 2);  // part of the bytes reach the disk first
      return "No space left on device (os error 28)";
    }
    return InstallFiles::write(fd, data, size);
  }
  std::optional<std::string> finish(int fd, unsigned mode) override {
    if (step()) return "Input/output error (os error 5)";
    return InstallFiles::finish(fd, mode);
  }
  std::optional<std::string> rename(const fs::path& from, const fs::path& to) override {
    if (step()) return "Permission denied (os error 13)";
    return InstallFiles::rename(from, to);
  }
  int steps() const { return count_; }

 private:
  // Post-increment compares the call's own index, so exactly one call, the fail_at-th, fails.
  bool step() { return count_++ == fail_at_; }
  int fail_at_;
  int count_ = 0;
};

TEST(InstallUpdate, AFailureAtAnyStepLeavesTheOldProgramByteForByte) {
  const std::string archive = make_tar_gz({{program, fake_program("new")}});
  // Count the steps of a successful install first.
  int steps = 0;
  {
    Installation installation;
    FailingFiles counting(-1);
    ASSERT_EQ(install_update(archive, installation.installed, program, counting), std::nullopt);
    steps = counting.steps();
  }
  ASSERT_GE(steps, 4);  // create, at least one write, finish, rename
  // Fails each counted step in turn, the rename being the last; every run must report an os error
  // text and leave the folder untouched.
  for (int fail_at = 0; fail_at < steps; ++fail_at) {
    Installation installation;
    FailingFiles failing(fail_at);
    auto error = install_update(archive, installation.installed, program, failing);
    ASSERT_TRUE(error) << "step " << fail_at;
    EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
    installation.expect_unchanged("failing step " + std::to_string(fail_at) + ": " + *error);
  }
}

TEST(InstallUpdate, NoInstalledProgramNoInstall) {
  hub::testing::TempDir dir;
  auto error = install_update(make_tar_gz({{program, fake_program("new")}}), dir / program, program);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "the installed Hub was not found at " + (dir / program).string());
  // The failed install must not create the program where none was installed.
  EXPECT_FALSE(fs::exists(dir / program));
}

}  // namespace
}  // namespace hub
