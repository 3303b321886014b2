/*
 * Tests for path comparison, joining and parents, and the bundle search, run against an in-memory
 * file tree. Parameterised suites take a case struct with a PrintTo so a failure shows the pair or
 * case name. The discover helper runs a search from the tree's root and strips the root from the
 * results, so expectations are written relative to it.
 */
#include "scan/discovery.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/testing/memory_file_system.h"

namespace hub {
namespace {

using testing_support::MemoryTree;

struct PathPair {
  const char* a;
  const char* b;
  bool equal;
};
// Without this, a failing case would print as raw bytes instead of the two paths.
void PrintTo(const PathPair& p, std::ostream* os) { *os << '"' << p.a << "\" vs \"" << p.b << '"'; }

class SamePathTest : public testing::TestWithParam<PathPair> {};

// Each pair is checked both ways round, then fed through push_unique_path to show PathSet keeps
// one entry for equal paths and two otherwise.
TEST_P(SamePathTest, ComparesByComponentsAndHashAgrees) {
  const PathPair& p = GetParam();
  EXPECT_EQ(same_path(p.a, p.b), p.equal);
  EXPECT_EQ(same_path(p.b, p.a), p.equal);
  if (p.equal) {
    // Only equal paths must hash alike; unequal ones may collide.
    EXPECT_EQ(PathComponentsHash{}(p.a), PathComponentsHash{}(p.b));
  }

  std::vector<std::string> list;
  PathSet seen;
  push_unique_path(list, seen, p.a);
  push_unique_path(list, seen, p.b);
  const std::vector<std::string> expected =
      p.equal ? std::vector<std::string>{p.a} : std::vector<std::string>{p.a, p.b};
  EXPECT_EQ(list, expected);
}

// ".." is never resolved, so "Components/../VST3" differs from "VST3", and case differences always
// make paths unequal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamePathTest,
    testing::Values(PathPair{"/a/b", "/a//b/", true}, PathPair{"/a/b", "/A/b", false},
                    PathPair{"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/VST3/", true},
                    PathPair{"/Library/Audio/Plug-Ins/VST3", "/Library//Audio/./Plug-Ins/VST3", true},
                    PathPair{"/Library/Audio/Plug-Ins/VST3", "/library/audio/plug-ins/vst3", false},
                    PathPair{"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components/../VST3", false},
                    PathPair{"/", "//", true}, PathPair{"/a/.", "/a", true}, PathPair{"a/./b", "a/b", true},
                    // A "." that opens the path is a component of its own.
                    PathPair{"./a", "a", false}, PathPair{"/a", "a", false}, PathPair{"", ".", false},
                    PathPair{"", "", true}, PathPair{"a/b", "ab", false}, PathPair{"/a/b", "/a/b/c", false}));

TEST(PathText, JoinAndParent) {
  EXPECT_EQ(join_path("/Library/Audio/Plug-Ins/VST3", "Ostrel.vst3"), "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3");
  EXPECT_EQ(join_path("/home/u/", "Library"), "/home/u/Library");
  EXPECT_EQ(join_path("/Library/Audio/Plug-Ins/VST3", "/opt/Ostrel.vst3"), "/opt/Ostrel.vst3");
  // An empty name still gets the separator, giving a trailing "/".
  EXPECT_EQ(join_path("/Library/Audio/Plug-Ins/VST3", ""), "/Library/Audio/Plug-Ins/VST3/");
  EXPECT_EQ(join_path("/", "Library/Audio"), "/Library/Audio");

  struct ParentCase {
    const char* path;
    std::optional<std::string> parent;
  };
  // The parent is a prefix of the original text, so doubled slashes before it stay, as in
  // "/x//VST3", while trailing ones and "." parts go.
  for (const ParentCase& c : std::vector<ParentCase>{{"/Library/VST3/Ostrel.vst3", "/Library/VST3"},
                                                     {"/Library/VST3//Ostrel.vst3/", "/Library/VST3"},
                                                     {"/x//VST3//Ostrel.vst3", "/x//VST3"},
                                                     {"/a/./b/.", "/a"},
                                                     {"/a", "/"},
                                                     {"//a", "/"},
                                                     {"Ostrel.vst3", ""},
                                                     {"./Ostrel.vst3", "."},
                                                     {"a/..", "a"},
                                                     {"/", std::nullopt},
                                                     {"", std::nullopt}}) {
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
  }
}

// Paths found below the tree's root, relative to it.
std::vector<std::string> discover(const MemoryTree& tree, const WantedNames& wanted, unsigned depth = 4) {
  // A new FolderListings per call means no listing is shared between cases.
  std::vector<std::string> found;
  FolderListings listings(tree.fs());
  discover_matching_plugin_paths(tree.root(), wanted, depth, found, listings);
  // The extra 1 removes the "/" after the root.
  for (std::string& path : found) path = path.substr(tree.root().size() + 1);
  return found;
}

struct DiscoverCase {
  const char* name;
  std::function<void(const MemoryTree&)> build;
  WantedNames wanted;
  std::vector<std::string> expected;  // sorted; one match per folder keeps the order fixed
};
void PrintTo(const DiscoverCase& c, std::ostream* os) { *os << c.name; }

class DiscoverTest : public testing::TestWithParam<DiscoverCase> {};

TEST_P(DiscoverTest, FindsExactlyTheExpectedPaths) {
  MemoryTree tree;
  GetParam().build(tree);
  std::vector<std::string> found = discover(tree, GetParam().wanted);
  // Listing order is whatever the file system gives, so results are sorted before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoverTest,
    testing::Values(
        DiscoverCase{"NameMatchesIgnoringAsciiCase",
                     [](const MemoryTree& t) {
                       t.folder("Ostrel.vst3/Contents");
                       // Matching uses the lower-cased name, so "OSTREL.VST3" matches the wanted
                       // "ostrel.vst3".
                       t.folder("Vendor/OSTREL.VST3");
                       t.folder("Unrelated.vst3");
                     },
                     {"ostrel.vst3"},
                     {"Ostrel.vst3", "Vendor/OSTREL.VST3"}},
        DiscoverCase{"ThreeLevelsDownFoundFourNot",
                     [](const MemoryTree& t) {
                       // With depth 4 the search lists the root, a, b and c, so c's entry is
                       // found; z is reached at depth 0 and never listed.
                       t.folder("a/b/c/Ostrel.vst3");
                       t.folder("w/x/y/z/Ostrel.component");
                     },
                     {"ostrel.vst3", "ostrel.component"},
                     {"a/b/c/Ostrel.vst3"}},
        DiscoverCase{"BundlesAreNotEntered",
                     [](const MemoryTree& t) {
                       // None of these inner names is found: the top-level Ostrel.vst3 matches and
                       // is not entered, and the other folders end in bundle suffixes, ".APP"
                       // included after lower-casing.
                       t.folder("Other.vst3/Ostrel.vst3");
                       t.folder("Tool.APP/Ostrel.vst3");
                       t.folder("Fx.component/Ostrel.vst3");
                       t.folder("Ostrel.vst3/Contents/Ostrel.vst3");
                     },
                     {"ostrel.vst3"},
                     {"Ostrel.vst3"}},
        DiscoverCase{"PlainFileAndDanglingLinkCountByName",
                     [](const MemoryTree& t) {
                       // Both match by name, so neither the plain file nor the link's missing
                       // target is ever checked.
                       t.file("Ostrel.vst3", "not a bundle");
                       t.link("Vendor/ostrel.component", "/nonexistent/Ostrel.component");
                     },
                     {"ostrel.vst3", "ostrel.component"},
                     {"Ostrel.vst3", "Vendor/ostrel.component"}},
        DiscoverCase{"EmptyWantedFindsNothing", [](const MemoryTree& t) { t.folder("Ostrel.vst3"); }, {}, {}},
        DiscoverCase{"LinkToFolderIsFollowed",
                     [](const MemoryTree& t) {
                       t.folder("elsewhere/Vendor/Ostrel.vst3");
                       // Vendor is a link; is_folder follows it, so the bundle is found under both
                       // the link and the real folder, giving two paths.
                       t.link("Vendor", t.path("elsewhere/Vendor"));
                       // A plain file is not a folder, so the search does not enter it.
                       t.file("elsewhere-is-a-file");
                     },
                     {"ostrel.vst3"},
                     {"Vendor/Ostrel.vst3", "elsewhere/Vendor/Ostrel.vst3"}},
        // The loop is listed again at each level until the depth runs out.
        DiscoverCase{"LinkLoopCutByDepth",
                     [](const MemoryTree& t) {
                       t.folder("Ostrel.vst3");
                       // Each pass through the link makes a new folder text, so the cache does not
                       // stop it; depth 4 allows three passes, giving four matches.
                       t.link("loop", ".");
                     },
                     {"ostrel.vst3"},
                     {"Ostrel.vst3", "loop/Ostrel.vst3", "loop/loop/Ostrel.vst3", "loop/loop/loop/Ostrel.vst3"}},
        DiscoverCase{"NameNotUtf8MatchesWithReplacementCharacter",
                     [](const MemoryTree& t) { t.folder("Os\xfftrel.vst3"); },
                     {"os\xef\xbf\xbdtrel.vst3"},
                     {"Os\xfftrel.vst3"}}),
    [](const testing::TestParamInfo<DiscoverCase>& info) { return std::string(info.param.name); });

// Neither a missing folder nor a plain file can be listed, so the search ends before any name is
// compared.
TEST(Discover, MissingFolderOrFileGivesNothing) {
  MemoryTree tree;
  tree.file("plain", "x");
  for (const char* folder : {"missing", "plain"}) {
    std::vector<std::string> found;
    FolderListings listings(tree.fs());
    discover_matching_plugin_paths(tree.path(folder), {"plain", "missing"}, 4, found, listings);
    EXPECT_TRUE(found.empty()) << folder;
  }
}

TEST(Discover, UnreadableFolderIsSkipped) {
  MemoryTree tree;
  tree.folder("Locked/Ostrel.vst3");
  tree.folder("Open/Ostrel.vst3");
  // Locked cannot be listed and is skipped silently; the search goes on to Open.
  tree.memory().make_unreadable(tree.path("Locked"));
  EXPECT_EQ(discover(tree, {"ostrel.vst3"}), std::vector<std::string>{"Open/Ostrel.vst3"});
}

// Eighty matches sit in one folder; only the first 64 in listing order may be kept.
TEST(Discover, StopsAtSixtyFourInListingOrder) {
  MemoryTree tree;
  WantedNames wanted;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "Plugin" + std::to_string(i) + ".vst3";
    tree.folder("a/" + name);
    wanted.insert("plugin" + std::to_string(i) + ".vst3");
  }
  std::vector<std::string> listing_order;
  // Held in a variable: a range over the dereferenced temporary would dangle.
  const auto listing = tree.fs().list_folder(tree.path("a"));
  ASSERT_TRUE(listing);
  for (const FolderEntry& entry : *listing) listing_order.push_back("a/" + entry.name);
  // resize keeps the first 64 entries of the listing, the expected result.
  listing_order.resize(max_discovered_paths);
  EXPECT_EQ(discover(tree, wanted), listing_order);

  // The limit holds for the nested searches together, and a full list takes
  // no more.
  std::vector<std::string> full(max_discovered_paths, "x");
  FolderListings listings(tree.fs());
  // found already holds 64 entries, so the search returns before listing anything.
  discover_matching_plugin_paths(tree.root(), wanted, 4, full, listings);
  EXPECT_EQ(full.size(), max_discovered_paths);
}

// Depth 0 returns before listing; depth 1 lists the root and finds the bundle there.
TEST(Discover, DepthZeroListsNothing) {
  MemoryTree tree;
  tree.folder("Ostrel.vst3");
  EXPECT_TRUE(discover(tree, {"ostrel.vst3"}, 0).empty());
  EXPECT_EQ(discover(tree, {"ostrel.vst3"}, 1), std::vector<std::string>{"Ostrel.vst3"});
}

}  // namespace
}  // namespace hub
