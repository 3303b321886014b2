/*
 * Tests the installed-product scan against a file tree held in memory, laid out as a machine with
 * a system root "sys" and a home folder "home". Each parameterised scan case builds its files,
 * returns the product to scan, and compares the written answer with the expected text after {root}
 * is replaced by the tree's folder. Further tests check whole-list scans and that shared folder
 * listings give the same answers as separate scans. Others cover the single steps, namely the
 * wanted names, the search folders and the version readers, as well as the fallbacks of
 * read_installed_version and the JSON5 parser. Every scan case expects the targets made by
 * mac_target to match identity::platform.
 */
#include "scan/scan.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/json5.h"
#include "scan/testing/memory_file_system.h"

namespace hub {
namespace {

using testing_support::MemoryTree;

// Where the test machine's folders lie inside a tree held in memory.
struct Machine {
  MemoryTree tree;
  // tree is declared before roots, so it already exists when roots takes its full paths for "sys"
  // and "home".
  ScanRoots roots{tree.path("sys"), tree.path("home")};

  // Each helper gives a path relative to the tree; an empty rel gives the plug-in folder itself.
  std::string sys_vst3(const std::string& rel = "") const { return join("sys/Library/Audio/Plug-Ins/VST3", rel); }
  std::string sys_au(const std::string& rel = "") const { return join("sys/Library/Audio/Plug-Ins/Components", rel); }
  std::string home_vst3(const std::string& rel = "") const { return join("home/Library/Audio/Plug-Ins/VST3", rel); }
  std::string home_au(const std::string& rel = "") const { return join("home/Library/Audio/Plug-Ins/Components", rel); }

  // A bundle folder with an optional Info.plist version.
  std::string bundle(const std::string& rel, const char* plist_version = nullptr) const {
    // Creating Contents/MacOS makes the bundle a folder; the Info.plist is written only when a
    // version is given. The full path is returned, so the result can serve as an explicit target
    // path.
    tree.folder(rel + "/Contents/MacOS");
    if (plist_version) tree.file(rel + "/Contents/Info.plist", info_plist(plist_version));
    return tree.path(rel);
  }

  // The CFBundleIdentifier string comes before the version key, so a reader must skip it and take
  // the string after the key.
  static std::string info_plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.zelvanor.ostrel</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
  }

 private:
  std::string join(const char* folder, const std::string& rel) const {
    return rel.empty() ? std::string(folder) : std::string(folder) + "/" + rel;
  }
};

// The vst3 and au arguments fill the macOS explicit paths; the Windows path is always left empty.
ProductInstallTarget mac_target(std::string bundle_name, std::vector<std::string> formats,
                                std::optional<std::string> vst3 = std::nullopt,
                                std::optional<std::string> au = std::nullopt) {
  return ProductInstallTarget{"macos-universal", std::move(bundle_name), std::move(formats), std::nullopt,
                              std::move(vst3), std::move(au)};
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct ScanCase {
  const char* name;
  // Builds the files and returns the product to scan; paths are full paths.
  std::function<Product(const Machine&)> build;
  // The written answer; {root} stands for the tree's folder.
  std::string expected;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanProductTest : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanProductTest, AnswersExactly) {
  // Each case gets a fresh tree, so no case sees another case's files.
  Machine m;
  const Product product = GetParam().build(m);
  // The answer is compared in written form, so paths, nulls and formats must all match exactly.
  EXPECT_EQ(write_installed_product(scan_product(product, identity::platform, m.roots, m.tree.fs())),
            replace_all(GetParam().expected, "{root}", m.tree.root()));
}

constexpr const char* not_installed_answer =
    R"({"productId":"ostrel","installed":false,"version":null,"path":null,"format":null,"problems":[]})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanProductTest,
    testing::Values(
        ScanCase{"WindowsTargetIgnored",
                 [](const Machine& m) {
                   ProductInstallTarget target = mac_target("Ostrel.vst3", {"VST3"});
                   // A target for another platform is skipped, so even an existing bundle at its
                   // Windows path is not reported.
                   target.platform = "windows-x64";
                   target.windows_vst3_path = m.bundle(m.sys_vst3("Ostrel.vst3"), "1.0");
                   return Product{"ostrel", {target}};
                 },
                 not_installed_answer},
        ScanCase{"PlatformComparedExactly",
                 [](const Machine& m) {
                   // The bundle lies where the fixed candidate points, but the target's platform
                   // differs in case and is skipped.
                   m.bundle(m.sys_vst3("Ostrel.vst3"));
                   ProductInstallTarget target = mac_target("Ostrel.vst3", {"VST3"});
                   target.platform = "MacOS-Universal";
                   return Product{"ostrel", {target}};
                 },
                 not_installed_answer},
        ScanCase{"ExplicitVst3WinsOverExistingComponent",
                 [](const Machine& m) {
                   // Both explicit paths exist; the VST3 path comes first among the fixed
                   // candidates, so it wins, and its plist gives 1.0.13.
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3", "AU"},
                                                        m.bundle(m.sys_vst3("Ostrel.vst3"), "1.0.13"),
                                                        m.bundle(m.sys_au("Ostrel.component"), "1.0.12"))}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":"1.0.13","path":"{root}/sys/Library/Audio/Plug-Ins/VST3/Ostrel.vst3","format":"VST3","problems":[]})"},
        ScanCase{"OnlyComponentExists",
                 [](const Machine& m) {
                   // tree.path only names a path and creates nothing, so the explicit VST3 path is
                   // missing and the AU path is next.
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3", "AU"},
                                                        m.tree.path(m.sys_vst3("Ostrel.vst3")),
                                                        m.bundle(m.sys_au("Ostrel.component"), "1.0.12"))}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":"1.0.12","path":"{root}/sys/Library/Audio/Plug-Ins/Components/Ostrel.component","format":"AU","problems":[]})"},
        ScanCase{"AliasInUserFolder",
                 [](const Machine& m) {
                   // Nothing exists at the fixed paths; the search of the user's VST3 folder finds
                   // the alias, lower-cased as ostrelwebview.vst3.
                   m.bundle(m.home_vst3("OstrelWebView.vst3"), "2.0");
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":"2.0","path":"{root}/home/Library/Audio/Plug-Ins/VST3/OstrelWebView.vst3","format":"VST3","problems":[]})"},
        ScanCase{"OtherCaseInVendorSubfolder",
                 [](const Machine& m) {
                   // The name matches despite its case and two vendor folders down; the reported
                   // path keeps the case as found.
                   m.bundle(m.sys_vst3("Zelvanor/Effects/OSTREL.VST3"));
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/sys/Library/Audio/Plug-Ins/VST3/Zelvanor/Effects/OSTREL.VST3","format":"VST3","problems":[]})"},
        // The fixed candidate in the system folder comes before every found one.
        ScanCase{"FixedCandidateBeforeFoundOnes",
                 [](const Machine& m) {
                   // Both bundles exist, but the system one is a fixed candidate and comes before
                   // anything found in the user's folder.
                   m.bundle(m.home_vst3("Ostrel.vst3"));
                   m.bundle(m.sys_vst3("Ostrel.vst3"));
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/sys/Library/Audio/Plug-Ins/VST3/Ostrel.vst3","format":"VST3","problems":[]})"},
        ScanCase{"SecondTargetTriedWhenFirstFindsNothing",
                 [](const Machine& m) {
                   // The first target wants only .vst3 names and finds none; the second one wants
                   // quivet.component and finds it.
                   m.bundle(m.sys_au("Quivet.component"));
                   return Product{"quivet", {mac_target("Quivet.vst3", {"VST3"}),
                                             mac_target("Quivet.vst3", {"AU"})}};
                 },
                 R"({"productId":"quivet","installed":true,"version":null,"path":"{root}/sys/Library/Audio/Plug-Ins/Components/Quivet.component","format":"AU","problems":[]})"},
        ScanCase{"FirstTargetThatFindsWins",
                 [](const Machine& m) {
                   m.bundle(m.sys_au("Quivet.component"));
                   // The second target's explicit Q.vst3 exists but is never reached, because the
                   // first target already found a bundle.
                   return Product{"quivet", {mac_target("Quivet.vst3", {"AU"}),
                                             mac_target("Quivet.vst3", {"VST3"}, m.bundle(m.home_vst3("Q.vst3")))}};
                 },
                 R"({"productId":"quivet","installed":true,"version":null,"path":"{root}/sys/Library/Audio/Plug-Ins/Components/Quivet.component","format":"AU","problems":[]})"},
        ScanCase{"ExplicitPlainFileCounts",
                 [](const Machine& m) {
                   // The explicit path names a plain file, which still counts as installed; it has
                   // no Contents, so the version is null.
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3"}, m.tree.file("opt/Ostrel.vst3", "x"))}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/opt/Ostrel.vst3","format":"VST3","problems":[]})"},
        ScanCase{"DanglingLinksDoNotCount",
                 [](const Machine& m) {
                   // Links whose targets do not exist count as missing, both at the fixed
                   // candidates and among search results.
                   m.tree.link(m.sys_vst3("Ostrel.vst3"), m.tree.path("gone/Ostrel.vst3"));
                   m.tree.link(m.home_au("Ostrel.component"), m.tree.path("gone/Ostrel.component"));
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3", "AU"},
                                                        m.tree.link("opt/Ostrel.vst3", "/nonexistent"))}};
                 },
                 not_installed_answer},
        ScanCase{"StandaloneOutsideSearchFoldersNotFound",
                 [](const Machine& m) {
                   // Applications is not one of the search folders, so the .app there stays
                   // unseen.
                   m.bundle("sys/Applications/Ostrel.app");
                   return Product{"ostrel", {mac_target("Ostrel.app", {"Standalone"})}};
                 },
                 not_installed_answer},
        ScanCase{"StandaloneReportedOnlyForExactFormat",
                 [](const Machine& m) {
                   // The .app is found one level down in the user's Components folder; the format
                   // "Standalone" in its exact case reports it as Standalone.
                   m.bundle(m.home_au("Apps/Halvern.app"));
                   return Product{"halvern", {mac_target("Halvern.app", {"Standalone"})}};
                 },
                 R"({"productId":"halvern","installed":true,"version":null,"path":"{root}/home/Library/Audio/Plug-Ins/Components/Apps/Halvern.app","format":"Standalone","problems":[]})"},
        ScanCase{"LowerCaseStandaloneReportedAsVst3",
                 [](const Machine& m) {
                   m.bundle(m.home_au("Apps/Halvern.app"));
                   // The lower-case "standalone" still asks for ostrel-style .app names, because
                   // has_format ignores case, but reported_format does not match it and falls back
                   // to VST3.
                   return Product{"halvern", {mac_target("Halvern.app", {"standalone"})}};
                 },
                 R"({"productId":"halvern","installed":true,"version":null,"path":"{root}/home/Library/Audio/Plug-Ins/Components/Apps/Halvern.app","format":"VST3","problems":[]})"},
        ScanCase{"ParentOfExplicitPathSearched",
                 [](const Machine& m) {
                   // The explicit path does not exist, but its parent folder is searched, and the
                   // alias DunmereNative.vst3 one level down is found. The doubled slash of the
                   // given path is kept in the reported path.
                   m.bundle("opt/plugins/vendor/DunmereNative.vst3");
                   return Product{"dunmere", {mac_target("Dunmere.vst3", {"VST3"},
                                                         m.tree.path("opt//plugins/./Dunmere.vst3"))}};
                 },
                 R"({"productId":"dunmere","installed":true,"version":null,"path":"{root}/opt//plugins/vendor/DunmereNative.vst3","format":"VST3","problems":[]})"},
        // A file name that is not UTF-8 is matched and reported with U+FFFD.
        ScanCase{"NameNotUtf8",
                 [](const Machine& m) {
                   m.bundle(m.home_vst3("Ostr\xe9l.vst3"));
                   // The catalogue's name carries U+FFFD where the file name has the lone byte.
                   return Product{"other", {mac_target("Ostr\xef\xbf\xbdl.vst3", {"VST3"})}};
                 },
                 "{\"productId\":\"other\",\"installed\":true,\"version\":null,\"path\":\"{root}/home/Library/Audio/"
                 "Plug-Ins/VST3/Ostr\xef\xbf\xbdl.vst3\",\"format\":\"VST3\",\"problems\":[]}"},
        ScanCase{"EmptyStemWantsOnlyTheName",
                 [](const Machine& m) {
                   // The ".vst3" name wants only ".vst3"; Ostrel.vst3 in the system folder does
                   // not match it, while the plain file .VST3 in the user's vendor folder does.
                   m.bundle(m.sys_vst3("Ostrel.vst3"));
                   m.tree.file(m.home_vst3("Vendor/.VST3"), "x");
                   return Product{"ostrel", {mac_target(".vst3", {"VST3"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/home/Library/Audio/Plug-Ins/VST3/Vendor/.VST3","format":"VST3","problems":[]})"},
        // A blank bundle name would make the plug-in folder itself the
        // fixed candidate; it is not taken for an installed product.
        ScanCase{"BlankBundleNameDoesNotReportTheFolder",
                 [](const Machine& m) {
                   m.bundle(m.sys_vst3("Other.vst3"));
                   // A name that is empty or blank gives no fixed candidate and no wanted names,
                   // so Other.vst3 is not reported for either target.
                   return Product{"ostrel", {mac_target("", {"VST3"}), mac_target(" ", {"VST3"})}};
                 },
                 not_installed_answer},
        // The user's VST3 folder is searched first, and its link up to
        // Plug-Ins reaches the bundle in Components three levels down.
        ScanCase{"LinkLoopInSearchFolder",
                 [](const Machine& m) {
                   m.tree.folder(m.sys_vst3());
                   // The self-link in the system folder must not keep the search going forever.
                   m.tree.link(m.sys_vst3("loop"), ".");
                   m.tree.link(m.home_vst3("up"), "..");
                   // Through the link "up", the bundle lies at up/Components/Zelvanor, which is
                   // the deepest level that discovery_depth lists.
                   m.bundle(m.home_au("Zelvanor/Ostrel.component"));
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"AU"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/home/Library/Audio/Plug-Ins/VST3/up/Components/Zelvanor/Ostrel.component","format":"AU","problems":[]})"},
        ScanCase{"FileWhereFolderExpected",
                 [](const Machine& m) {
                   // Plain files where the VST3 folders should be give no results and no failure;
                   // the search goes on to the Components folders.
                   m.tree.file(m.sys_vst3(), "not a folder");
                   m.tree.file(m.home_vst3(), "not a folder");
                   m.bundle(m.home_au("Ostrel.component"));
                   return Product{"ostrel", {mac_target("Ostrel.vst3", {"VST3", "AU"})}};
                 },
                 R"({"productId":"ostrel","installed":true,"version":null,"path":"{root}/home/Library/Audio/Plug-Ins/Components/Ostrel.component","format":"AU","problems":[]})"}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(ScanInstalledProducts, OneAnswerPerProductInOrder) {
  Machine m;
  m.bundle(m.sys_vst3("Ostrel.vst3"), "1.0.9");
  const Product ostrel{"ostrel", {mac_target("Ostrel.vst3", {"VST3"})}};
  const Product quivet{"quivet", {mac_target("Quivet.vst3", {"VST3"})}};
  // An empty product list gives the empty list [].
  EXPECT_EQ(write_installed_products(scan_installed_products({}, m.roots, m.tree.fs())), "[]");
  const std::string found = replace_all(
      R"({"productId":"ostrel","installed":true,"version":"1.0.9","path":"{root}/sys/Library/Audio/Plug-Ins/VST3/Ostrel.vst3","format":"VST3","problems":[]})",
      "{root}", m.tree.root());
  // The same product listed twice gets the same answer twice, and every answer stays in its place.
  EXPECT_EQ(write_installed_products(scan_installed_products({ostrel, quivet, ostrel}, m.roots, m.tree.fs())),
            "[" + found +
                R"(,{"productId":"quivet","installed":false,"version":null,"path":null,"format":null,"problems":[]},)" +
                found + "]");
}

// One call lists each folder once for all products; the answers must be
// those of scanning every product on its own.
TEST(ScanInstalledProducts, SharedListingsAnswerAsSeparateScans) {
  Machine m;
  m.bundle(m.sys_vst3("Vendor/Fx/QUIVET.vst3"), "1.1");
  m.bundle(m.home_vst3("Vendor/DunmereNative.vst3"), "1.2");
  m.bundle(m.home_au("Halvern.component"));
  // The link lets the user's Components folder reach the system VST3 vendor folder, so some
  // bundles can be found along two routes through the same listings.
  m.tree.link(m.home_au("Vendor"), m.tree.path(m.sys_vst3("Vendor")));
  m.tree.link(m.sys_vst3("loop"), "..");
  // A plain file named Ostrel.app counts for the first product, whose Standalone format wants
  // ostrel.app.
  m.tree.file(m.sys_au("Ostrel.app"), "plain file");
  // Between them the products cover an alias, a second target, a missing explicit path, a target
  // with no formats, a name found only through the link, and a product with nothing installed.
  const std::vector<Product> products{
      {"ostrel", {mac_target("Ostrel.vst3", {"Standalone"})}},
      {"quivet", {mac_target("Quivet.vst3", {"AU"}), mac_target("Quivet.vst3", {"VST3"})}},
      {"dunmere", {mac_target("Dunmere.vst3", {"VST3"}, m.tree.path("opt/Dunmere.vst3"))}},
      {"halvern", {mac_target("Halvern.component", {})}},
      {"quivet", {mac_target("Quivet.component", {"VST3"}, std::nullopt, m.tree.path(m.home_au("Quivet.component")))}},
      {"none", {mac_target("None.vst3", {"VST3", "AU", "Standalone"})}}};
  std::vector<InstalledProduct> separately;
  for (const Product& product : products) separately.push_back(scan_product(product, identity::platform, m.roots, m.tree.fs()));
  const std::vector<InstalledProduct> together = scan_installed_products(products, m.roots, m.tree.fs());
  // Equal written lists prove that sharing the listings changes no answer.
  EXPECT_EQ(write_installed_products(together), write_installed_products(separately));
  std::vector<bool> installed;
  for (const InstalledProduct& result : together) installed.push_back(result.installed);
  // Only the last product, "none", has nothing installed.
  EXPECT_EQ(installed, (std::vector<bool>{true, true, true, true, true, false}));
}

TEST(ScanSteps, WorkedExample) {
  const ProductInstallTarget target =
      mac_target("Ostrel.vst3", {"VST3", "AU", "Standalone"}, "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3",
                 "/Library/Audio/Plug-Ins/Components/Ostrel.component");
  // There are nine names and not twelve, because OstrelWebview and OstrelWebView lower-case to the
  // same name.
  EXPECT_EQ(wanted_bundle_names("ostrel", target),
            (WantedNames{"ostrel.vst3", "ostrel.component", "ostrel.app", "ostrelnative.vst3",
                         "ostrelnative.component", "ostrelnative.app", "ostrelwebview.vst3",
                         "ostrelwebview.component", "ostrelwebview.app"}));
  // Both explicit parents equal the system folders, so only the four standard folders remain.
  EXPECT_EQ(search_folders(target, ScanRoots{"/", "/Users/ada"}),
            (std::vector<std::string>{"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components",
                                      "/Users/ada/Library/Audio/Plug-Ins/VST3",
                                      "/Users/ada/Library/Audio/Plug-Ins/Components"}));
  // Without a home folder, only the two system folders are searched.
  EXPECT_EQ(search_folders(target, ScanRoots{"/", std::nullopt}),
            (std::vector<std::string>{"/Library/Audio/Plug-Ins/VST3", "/Library/Audio/Plug-Ins/Components"}));
}

struct WantedCase {
  const char* product_id;
  const char* bundle_name;
  std::vector<std::string> formats;
  WantedNames expected;
};
void PrintTo(const WantedCase& c, std::ostream* os) { *os << c.product_id << " / \"" << c.bundle_name << '"'; }

class WantedNamesTest : public testing::TestWithParam<WantedCase> {};

TEST_P(WantedNamesTest, FormsNamesFromStemAliasesAndFormats) {
  const WantedCase& c = GetParam();
  // Each case passes the product id, the bundle name and the formats to wanted_bundle_names,
  // through a macOS target.
  EXPECT_EQ(wanted_bundle_names(c.product_id, mac_target(c.bundle_name, c.formats)), c.expected);
}

// With no formats, or with a capitalised product id that has no aliases, only the lower-cased base
// name is wanted; a name with no dot wants itself as its own stem.
INSTANTIATE_TEST_SUITE_P(
    Cases, WantedNamesTest,
    testing::Values(
        WantedCase{"ostrel", "Ostrel.vst3", {"au"},
                   {"ostrel.vst3", "ostrel.component", "ostrelnative.component", "ostrelwebview.component"}},
        WantedCase{"ostrel", ".vst3", {"VST3", "AU"}, {".vst3"}},
        WantedCase{"ostrel", " \t", {"VST3"}, {}},
        WantedCase{"Ostrel", "Ostrel.vst3", {"VST3"}, {"ostrel.vst3"}},
        WantedCase{"ostrel", "Ostrel.vst3", {}, {"ostrel.vst3"}},
        WantedCase{"other", "\xe2\x80\x83My Plug .v1.VST3 ", {"vst3", "Unknown"}, {"my plug .v1.vst3", "my plug .v1.vst3"}},
        WantedCase{"other", "Name", {"STANDALONE"}, {"name", "name.app"}},
        WantedCase{"other", "Dunmere .vst3", {"VST3"}, {"dunmere .vst3", "dunmere.vst3"}}));

struct VersionCase {
  const char* name;
  std::string text;
  std::optional<std::string> version;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class ModuleInfoVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(ModuleInfoVersionTest, ReadsVersionMember) {
  // Both a missing version and a rejected text give none.
  EXPECT_EQ(module_info_version(GetParam().text), GetParam().version);
}

// The first NUL case has its NUL after valid JSON, so strict parsing is skipped and JSON5 rejects
// the trailing text. In the second case the NUL sits inside a JSON5 string and is kept in the
// version.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleInfoVersionTest,
    testing::Values(
        VersionCase{"PlainJson", R"({"Name":"Ostrel","Version":"1.0.13"})", "1.0.13"},
        VersionCase{"Json5CommentsTrailingCommas",
                    "// written by the build\n{\n  /* module */ \"Name\": 'Ostrel',\n  \"Version\": \" 1.2.0 \",\n"
                    "  \"Classes\": [ { CID: 0x1F, Cardinality: +0x7FFFFFFF, }, ],\n}\n",
                    "1.2.0"},
        VersionCase{"Json5UnquotedAndSingleQuoted", "{Version:'3.4.5', $x_1: .5e1, inf: -Infinity, n: NaN}",
                    "3.4.5"},
        VersionCase{"Json5EscapesAndContinuation", "{'Ver\\u0073ion': 'v\\x31.\\\n2\\'', \\u0056ersion2: 1}",
                    "v1.2'"},
        VersionCase{"VersionNumber", R"({"Version":120})", std::nullopt},
        VersionCase{"VersionBlank", "{\"Version\":\" \\u3000\\t\"}", std::nullopt},
        VersionCase{"VersionNotAtTop", R"([{"Version":"1.0"}])", std::nullopt},
        VersionCase{"NameCaseCounts", R"({"version":"1.0"})", std::nullopt},
        VersionCase{"Broken", R"({"Version":"1.0")", std::nullopt},
        VersionCase{"UnclosedComment", "{\"Version\":\"1.0\"} /*", std::nullopt},
        VersionCase{"LeadingZeroRefused", "{Version:'1.0', n: 01}", std::nullopt},
        VersionCase{"LoneSurrogateRefused", "{Version:'1.0\\uD800'}", std::nullopt},
        VersionCase{"Empty", "", std::nullopt},
        VersionCase{"NulByteEndsNothing", std::string("{\"Version\":\"1.0\"}\0 trailing", 27), std::nullopt},
        VersionCase{"NulByteInsideJson5String", std::string("{Version:'1.0\0'}", 16), std::string("1.0\0", 4)}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

class InfoPlistVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(InfoPlistVersionTest, FindsFirstStringAfterKey) {
  // Each case gives the plist text and the version expected, or none.
  EXPECT_EQ(info_plist_version(GetParam().text), GetParam().version);
}

// LaterStringOfAnotherKey shows the plain text search: the integer under the key is skipped, and
// 77 of CFBundleVersion is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoPlistVersionTest,
    testing::Values(
        VersionCase{"Usual", Machine::info_plist(" 1.0.9\n"), "1.0.9"},
        VersionCase{"EmptyString", "<key>CFBundleShortVersionString</key><string></string>", ""},
        VersionCase{"LaterStringOfAnotherKey",
                    "<key>CFBundleShortVersionString</key><integer>3</integer>"
                    "<key>CFBundleVersion</key><string>77</string>",
                    "77"},
        VersionCase{"SpaceInsideTagNotAllowedFor", "<key> CFBundleShortVersionString</key><string>1</string>",
                    std::nullopt},
        VersionCase{"NoString", "<key>CFBundleShortVersionString</key><integer>3</integer>", std::nullopt},
        VersionCase{"NoClosingString", "<key>CFBundleShortVersionString</key><string>1.0", std::nullopt},
        VersionCase{"BinaryPlist", std::string("bplist00\xd1\x01\x02_\x10\x1a" "CFBundleShortVersionString", 37),
                    std::nullopt}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct BundleVersionCase {
  const char* name;
  std::function<void(const MemoryTree&)> build;  // files inside the bundle folder "b"
  std::optional<std::string> version;
};
void PrintTo(const BundleVersionCase& c, std::ostream* os) { *os << c.name; }

class BundleVersionTest : public testing::TestWithParam<BundleVersionCase> {};

// The Contents folder exists in every case; each case adds only the files it needs inside it.
TEST_P(BundleVersionTest, ReadsModuleInfoThenInfoPlist) {
  MemoryTree tree;
  // Made before build runs, so cases that write Info.plist alone still find their folder.
  tree.folder("b/Contents");
  GetParam().build(tree);
  EXPECT_EQ(read_installed_version(tree.path("b"), tree.fs()), GetParam().version);
}

constexpr const char* module_info_path = "b/Contents/Resources/moduleinfo.json";
constexpr const char* info_plist_path = "b/Contents/Info.plist";

// Every case except the first makes moduleinfo.json unusable in a different way, and each must
// still fall back to Info.plist.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleVersionTest,
    testing::Values(
        BundleVersionCase{"ModuleInfoFirst",
                          [](const MemoryTree& t) {
                            // moduleinfo.json uses a JSON5 comment and a trailing comma, and it
                            // still wins over the plist's 9.9.
                            t.file(module_info_path, "{\n  // build 7\n  \"Version\": \" 1.2.0 \",\n}\n");
                            t.file(info_plist_path, Machine::info_plist("9.9"));
                          },
                          "1.2.0"},
        BundleVersionCase{"NumberLeavesItToInfoPlist",
                          [](const MemoryTree& t) {
                            // A numeric Version counts as no version at all and does not stop the
                            // fallback.
                            t.file(module_info_path, R"({"Version":120})");
                            t.file(info_plist_path, Machine::info_plist("1.0.9"));
                          },
                          "1.0.9"},
        BundleVersionCase{"BrokenModuleInfo",
                          [](const MemoryTree& t) {
                            t.file(module_info_path, "{\"Version\": \"1.0\"");
                            t.file(info_plist_path, Machine::info_plist("1.0.8"));
                          },
                          "1.0.8"},
        BundleVersionCase{"ModuleInfoNotUtf8",
                          [](const MemoryTree& t) {
                            t.file(module_info_path, "{\"Version\": \"1.0\", \"Name\": \"\xff\"}");
                            t.file(info_plist_path, Machine::info_plist("1.0.7"));
                          },
                          "1.0.7"},
        BundleVersionCase{"ModuleInfoIsAFolder",
                          [](const MemoryTree& t) {
                            t.folder(module_info_path);
                            t.file(info_plist_path, Machine::info_plist("1.0.6"));
                          },
                          "1.0.6"},
        BundleVersionCase{"ModuleInfoIsAPipe",
                          [](const MemoryTree& t) {
                            // A pipe is not a regular file, so it is not read and the plist
                            // answers.
                            t.memory().create_pipe(t.path(module_info_path));
                            t.file(info_plist_path, Machine::info_plist("1.0.5"));
                          },
                          "1.0.5"},
        BundleVersionCase{"UnreadableModuleInfo",
                          [](const MemoryTree& t) {
                            t.file(module_info_path, R"({"Version":"1.0"})");
                            // A file that is present but unreadable is treated like a missing one.
                            t.memory().make_unreadable(t.path(module_info_path));
                            t.file(info_plist_path, Machine::info_plist("1.0.4"));
                          },
                          "1.0.4"},
        BundleVersionCase{"InfoPlistNotUtf8",
                          [](const MemoryTree& t) { t.file(info_plist_path, Machine::info_plist("1.0") + "\xc0\x80"); },
                          std::nullopt},
        BundleVersionCase{"BinaryInfoPlist",
                          [](const MemoryTree& t) {
                            // A binary plist is not UTF-8 text, so no version can be read from it.
                            t.file(info_plist_path, std::string("bplist00\xd4\x01\x02\x03\x04", 13));
                          },
                          std::nullopt},
        BundleVersionCase{"NothingToRead", [](const MemoryTree&) {}, std::nullopt}),
    [](const testing::TestParamInfo<BundleVersionCase>& info) { return std::string(info.param.name); });

TEST(Json5, ReadsTheWholeFormat) {
  // The leading EF BB BF is skipped. The text has hex, leading and trailing decimal points, a plus
  // sign, trailing commas, an unquoted non-ASCII key and a raw U+2028 inside a string.
  const std::optional<nlohmann::json> value = parse_json5(
      "\xef\xbb\xbf{unquoted: 'single \"q\"', \"double\": \"d\\tq\", hex: -0xFF, lead: .5, trail: 5., "
      "plus: +1, big: 1e400, list: [1, [2,], {},], nested: {a: {b: null}}, t: true, f: false,"
      "\xc3\xa9t\xc3\xa9: 1, \xe2\x80\xa8 line: 'a\xe2\x80\xa8z',}");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["unquoted"], "single \"q\"");
  EXPECT_EQ((*value)["double"], "d\tq");
  EXPECT_EQ((*value)["hex"], -255);
  EXPECT_EQ((*value)["lead"], 0.5);
  EXPECT_EQ((*value)["trail"], 5.0);
  EXPECT_EQ((*value)["plus"], 1);
  // 1e400 is beyond the double range and reads as infinity instead of failing.
  EXPECT_TRUE(std::isinf((*value)["big"].get<double>()));
  EXPECT_EQ((*value)["list"].dump(), "[1,[2],{}]");
  EXPECT_EQ((*value)["nested"].dump(), R"({"a":{"b":null}})");
  EXPECT_EQ((*value)["\xc3\xa9t\xc3\xa9"], 1);
  EXPECT_EQ((*value)["line"], "a\xe2\x80\xa8z");

  // Each refused text breaks one rule: empty elements, a missing colon or comma, an invalid key, a
  // raw newline in a string, a bad escape, an incomplete number or literal, or trailing text.
  for (const char* refused : {"{a:1,,}", "[,]", "{'a' 1}", "{a-b:1}", "{1a:1}", "'\n'", "\"\\1\"", "0x", "+",
                              ".", "1e", "nul", "[1 2]", "{a:1} x", "\"\\u12\"", "{\\x41:1}"}) {
    EXPECT_FALSE(parse_json5(refused)) << refused;
  }
  // One more level of brackets than json5_max_depth allows must be refused, even though the text
  // is otherwise valid.
  std::string deep(json5_max_depth + 1, '[');
  deep += std::string(json5_max_depth + 1, ']');
  EXPECT_FALSE(parse_json5(deep));
}

}  // namespace
}  // namespace hub
