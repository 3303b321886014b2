/*
 * Checks StagedFile in a fresh folder made with mkdtemp for each test. A file staged for a
 * destination that does not exist yet leaves that folder empty, both while it is open and after it
 * is dropped. A file staged in /dev/shm is published by copying into a folder on another device,
 * replacing an older file there and leaving no hidden name behind.
 */
#include "installer/testing/test_files.h"
#include "installer/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace hub {
namespace {
namespace fs = std::filesystem;
using testing::entries;
using testing::read_file;

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hub-staged-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(StagedFileTest, IsInvisibleUntilPublishedAndGoneWhenDropped) {
  {
    auto staged = StagedFile::create(root_ / "not" / "yet");
    ASSERT_TRUE(staged) << staged.error;
    ASSERT_TRUE(staged.value->append("half an installer", 17));
    EXPECT_TRUE(entries(root_).empty());
  }
  EXPECT_TRUE(entries(root_).empty());
}

TEST_F(StagedFileTest, CopiesIntoPlaceFromAnotherFileSystem) {
  // Staged in shared memory, published on the temporary folder's disk: the
  // bytes cannot be linked across and must be copied, still under a hidden name first.
  const fs::path shm = "/dev/shm";
  struct stat a {}, b {};
  // The test only means something when /dev/shm and the test folder have different device numbers,
  // so that linking across them is impossible.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(root_.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  // The data is 327 683 bytes, five 64 KiB copy buffers plus 3. Its bytes vary with position, so a
  // misplaced or repeated block would show.
  std::string bytes(5 * 65536 + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  auto staged = StagedFile::create_in(shm);
  ASSERT_TRUE(staged) << staged.error;
  ASSERT_TRUE(staged.value->append(bytes.data(), bytes.size()));
  std::ofstream(root_ / "a.pkg") << "an older installer";
  const auto published = staged.value->publish(root_ / "a.pkg");
  ASSERT_TRUE(published) << published.error;
  EXPECT_EQ(read_file(root_ / "a.pkg"), bytes);
  EXPECT_EQ(entries(root_), std::set<std::string>{"a.pkg"});
}

}  // namespace
}  // namespace hub
