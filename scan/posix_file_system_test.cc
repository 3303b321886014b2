// The file system seam on the real disk: what only a real file system shows
// (pipes, names the calls cannot take, links resolved by the kernel), and the
// in-memory model the other scan tests use answering the same as the disk.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/file_system.h"
#include "scan/scan.h"
#include "scan/testing/memory_file_system.h"
#include "scan/testing/temp_tree.h"

namespace hub {
namespace {

using testing_support::MemoryTree;
using testing_support::TempTree;

// The same entries on disk and in memory.
template <class Tree>
void build(const Tree& t) {
  t.folder("Plug-Ins/Vendor/Ostrel.vst3/Contents");
  t.file("Plug-Ins/Vendor/Ostrel.vst3/Contents/Info.plist", "plist");
  t.file("Plug-Ins/plain", "x");
  t.link("Plug-Ins/to-vendor", "Vendor");
  t.link("Plug-Ins/absolute", t.path("Plug-Ins/Vendor"));
  t.link("Plug-Ins/up", "..");
  t.link("Plug-Ins/loop", "loop");
  t.link("Plug-Ins/dangling", "/nonexistent/Ostrel.vst3");
  t.link("Plug-Ins/to-plain", "plain");
}

std::string listing(const FileSystem& fs, const std::string& folder) {
  const auto entries = fs.list_folder(folder);
  if (!entries) return "none";
  std::vector<std::string> names;
  for (const FolderEntry& e : *entries) {
    names.push_back(e.name + (!e.is_folder ? "?" : *e.is_folder ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

TEST(FileSystem, MemoryModelAnswersAsTheDisk) {
  TempTree disk;
  MemoryTree memory;
  build(disk);
  build(memory);
  const FileSystem& real = system_file_system();
  for (const char* rel : {"Plug-Ins", "Plug-Ins/Vendor", "Plug-Ins/to-vendor", "Plug-Ins/absolute/", "Plug-Ins/up",
                          "Plug-Ins/up/Plug-Ins/to-vendor/Ostrel.vst3", "Plug-Ins/to-vendor/../plain",
                          "Plug-Ins/loop", "Plug-Ins/dangling", "Plug-Ins/plain", "Plug-Ins/plain/x",
                          "Plug-Ins/to-plain", "Plug-Ins/to-vendor/Ostrel.vst3/Contents/Info.plist",
                          "Plug-Ins/./Vendor//Ostrel.vst3", "missing"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(memory.fs().kind(memory.path(rel)), real.kind(disk.path(rel)));
    EXPECT_EQ(listing(memory.fs(), memory.path(rel)), listing(real, disk.path(rel)));
    EXPECT_EQ(memory.fs().read_file(memory.path(rel)), real.read_file(disk.path(rel)));
  }
}

TEST(PosixFileSystem, PipeIsNeitherReadNorWaitedOn) {
  TempTree tree;
  ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0644), 0);
  tree.link("to-pipe", "pipe");
  const FileSystem& fs = system_file_system();
  // Opening a pipe for reading with nobody writing would wait for ever.
  EXPECT_EQ(fs.read_file(tree.path("pipe")), std::nullopt);
  EXPECT_EQ(fs.read_file(tree.path("to-pipe")), std::nullopt);
  EXPECT_EQ(fs.kind(tree.path("pipe")), EntryKind::other);
  EXPECT_EQ(listing(fs, tree.root()), "pipe to-pipe? ");
}

TEST(PosixFileSystem, PathsWithNulNameNothing) {
  TempTree tree;
  tree.file("a", "x");
  const std::string cut = tree.path("a") + std::string("\0b", 2);  // the calls would see ".../a"
  const FileSystem& fs = system_file_system();
  EXPECT_EQ(fs.kind(cut), EntryKind::missing);
  EXPECT_EQ(fs.read_file(cut), std::nullopt);
  EXPECT_EQ(fs.list_folder(tree.root() + std::string("\0", 1)), std::nullopt);
  // Permission checks are not tried here: the tests run as root, which reads
  // any folder. The in-memory file system covers unreadable entries.
}

// The ordinary scan reads the disk through the POSIX seam.
TEST(PosixFileSystem, ScanFindsBundleOnDisk) {
  TempTree tree;
  tree.file("home/Library/Audio/Plug-Ins/VST3/Vendor/OstrelNative.vst3/Contents/Info.plist",
            "<key>CFBundleShortVersionString</key><string>1.0.3</string>");
  tree.link("home/Library/Audio/Plug-Ins/Components/loop", "..");
  const Product product{"ostrel", {ProductInstallTarget{"macos-universal", "Ostrel.vst3", {"VST3"}, {}, {}, {}}}};
  const std::vector<InstalledProduct> found =
      scan_installed_products({product}, ScanRoots{tree.path("sys"), tree.path("home")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, tree.path("home/Library/Audio/Plug-Ins/VST3/Vendor/OstrelNative.vst3"));
  EXPECT_EQ(found[0].version, "1.0.3");
}

}  // namespace
}  // namespace hub
