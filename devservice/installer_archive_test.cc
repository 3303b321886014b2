// The development installers and their runner: what the service's archives
// install is what the Hub's scan then finds, at the release's version; archives
// that reach outside the plug-in folders install nothing.
#include "installer_archive.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "catalogue.h"
#include "scan/scan.h"
#include "state_files.h"

namespace devservice {
namespace {

namespace fs = std::filesystem;

// Throws instead of asserting because gtest's ASSERT macros cannot be used in a function that
// returns a value.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "devservice-installer-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class InstallerArchive : public ::testing::Test {
 protected:
  // A fresh root for each test; the empty "system" folder serves as the system-wide scan root, so
  // only what lands under home_ can be found.
  void SetUp() override {
    root_ = make_temp_dir();
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "system");  // no system-wide plug-ins
  }
  void TearDown() override { fs::remove_all(root_); }

  // All installs go here; scan() passes home_ as the user root, so these bundles are the ones the
  // scan sees.
  fs::path plugins() const { return home_ / "Library" / "Audio" / "Plug-Ins"; }

  hub::InstalledProduct scan(const nlohmann::json& product) const {
    auto read = hub::read_product(product);
    EXPECT_TRUE(read) << read.error;
    // scan_product receives the system root first and the home root second.
    return hub::scan_product(*read.value, "macos-universal", hub::ScanRoots{(root_ / "system").string(), home_.string()});
  }

  // Runs a command line with HOME pointing at the test's home; answers its exit code and output.
  std::pair<int, std::string> run(const std::string& command) const {
    const fs::path out = root_ / "output.txt";
    // HOME is set only for this command, and stdout and stderr go to one file. Paths are
    // single-quoted, so they must not contain a quote. A command ended by a signal gives -1.
    int status = std::system(("HOME='" + home_.string() + "' " + command + " >'" + out.string() + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out).value_or("")};
  }

  fs::path root_;
  fs::path home_;
};

// Installs every macOS release in the catalogue one after another into the same folder, checking
// along the way that generation gives the same bytes twice, and expects at least 8 such releases.
TEST_F(InstallerArchive, EveryMacInstallerPutsBundlesWhereTheScanFindsTheReleaseVersion) {
  Catalogue catalogue = load_catalogue(fs::path(HUB_DEVSERVICE_DATA_DIR) / "catalogue.json");
  int installed = 0;
  for (const auto& release : catalogue.releases) {
    const nlohmann::json& record = release.record;
    if (record["platform"] != "macos-universal") continue;
    const nlohmann::json& product = *catalogue.product(record["productId"].get<std::string>());
    const std::string name = product["name"];
    const std::string version = record["version"];
    SCOPED_TRACE(name + " " + version);
    std::string archive = generate_installer(product, record);
    EXPECT_EQ(archive, generate_installer(product, record)) << "the same release packs to the same bytes";

    UnpackResult result = install_archive(archive, plugins());
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.installed, (std::vector<std::string>{"VST3/" + name + ".vst3", "Components/" + name + ".component"}));
    hub::InstalledProduct found = scan(product);
    EXPECT_TRUE(found.installed);
    EXPECT_EQ(found.version, version);
    // With both bundles present, the scan reports the VST3 bundle as the format and path.
    EXPECT_EQ(found.format, "VST3");
    EXPECT_EQ(found.path, (plugins() / "VST3" / (name + ".vst3")).string());
    // The component alone carries the version in its Info.plist.
    EXPECT_EQ(hub::read_installed_version((plugins() / "Components" / (name + ".component")).string()), version);
    ++installed;
  }
  EXPECT_GE(installed, 8);
}

TEST_F(InstallerArchive, AnInstallReplacesTheOldBundleAndDoesNotFollowALinkInItsPlace) {
  BundleSet older = bundle_set_for_target("Ostrel", "Ostrel.vst3", {"VST3", "AU"}, "1.0.9");
  ASSERT_EQ(install_archive(build_installer_archive(older), plugins()).error, "");
  // A file that only the old version has must vanish, which shows that the bundle is replaced
  // whole rather than merged.
  std::ofstream(plugins() / "VST3" / "Ostrel.vst3" / "Contents" / "stale.txt") << "from 1.0.9";

  // A component that is a link to a folder elsewhere: the install replaces the
  // link and leaves the folder it pointed at alone.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "Contents");
  std::ofstream(elsewhere / "Contents" / "Info.plist") << "not the installer's";
  fs::remove_all(plugins() / "Components" / "Ostrel.component");
  fs::create_directory_symlink(elsewhere, plugins() / "Components" / "Ostrel.component");

  BundleSet newer = older;
  newer.version = "1.0.13";
  ASSERT_EQ(install_archive(build_installer_archive(newer), plugins()).error, "");
  EXPECT_FALSE(fs::exists(plugins() / "VST3" / "Ostrel.vst3" / "Contents" / "stale.txt"));
  EXPECT_EQ(hub::read_installed_version((plugins() / "VST3" / "Ostrel.vst3").string()), "1.0.13");
  EXPECT_FALSE(fs::is_symlink(plugins() / "Components" / "Ostrel.component"));
  EXPECT_EQ(hub::read_installed_version((plugins() / "Components" / "Ostrel.component").string()), "1.0.13");
  // The target of the removed link keeps its own Info.plist.
  EXPECT_EQ(read_file(elsewhere / "Contents" / "Info.plist"), "not the installer's");
  // No ".zelvanor-install-" staging folder may be left in either plug-in folder.
  for (const auto& folder : {"VST3", "Components"})
    for (const auto& entry : fs::directory_iterator(plugins() / folder))
      EXPECT_EQ(entry.path().filename().string().find(".zelvanor-install-"), std::string::npos) << entry.path();
}

// A plain entry for make_archive: a regular file by default, and type 0 marks a hard link.
struct TestEntry {
  TestEntry(std::string path, unsigned type = AE_IFREG, std::string link = {})
      : path(std::move(path)), type(type), link(std::move(link)) {}
  std::string path;
  unsigned type;     // 0: a hard link
  std::string link;  // for symbolic and hard links
};

// Writes an uncompressed pax tar with no error checks. Regular entries carry four bytes of data
// and other entries carry none. A hard link is written as a regular entry with its hardlink field
// set, which is what install_archive's extra link check catches.
std::string make_archive(const std::vector<TestEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.type == 0) {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else {
      archive_entry_set_filetype(entry, e.type);
    }
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    archive_entry_set_perm(entry, 0644);
    const std::string data = e.type == AE_IFREG ? "data" : "";
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, entry);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every bad archive starts with a valid entry, so each refusal also shows that nothing is written
// even after a good member has been read.
TEST_F(InstallerArchive, ArchivesThatReachOutsideThePluginFoldersInstallNothing) {
  const TestEntry good{"VST3/Good.vst3/Contents/Info.plist"};
  struct Case {
    const char* name;
    std::string archive;
    const char* error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"absolute path", make_archive({good, {"/tmp/Evil.vst3/x"}}), "absolute path"},
      {"parent folder", make_archive({good, {"VST3/../../../escape.txt"}}), "leads out of its folder"},
      {"parent inside a bundle", make_archive({good, {"VST3/Good.vst3/../../x"}}), "leads out of its folder"},
      {"symbolic link", make_archive({good, {"VST3/Good.vst3/Contents/Resources", AE_IFLNK, "/etc"}}),
       "is a link or a special file"},
      {"hard link", make_archive({good, {"VST3/Good.vst3/passwd", 0, "/etc/passwd"}}), "is a link or a special file"},
      {"another folder", make_archive({good, {"Documents/notes.txt"}}), "is not inside VST3/ or Components/"},
      {"a loose file", make_archive({good, {"VST3/readme.txt"}}), "is not inside a .vst3 bundle"},
      {"the wrong bundle kind", make_archive({good, {"Components/Good.vst3/Contents/Info.plist"}}),
       "is not inside a .component bundle"},
      {"no bundle", make_archive({{"VST3/", AE_IFDIR}}), "holds no VST3 or Components bundle"},
      {"not an archive", "#!/bin/sh\necho installing\n", "not an installer archive"},
  };
  // plugins() must not exist afterwards, since install_archive creates folders only after every
  // entry has passed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackResult result = install_archive(c.archive, plugins());
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_TRUE(result.installed.empty());
    EXPECT_FALSE(fs::exists(plugins())) << "nothing is written for a refused archive";
    EXPECT_FALSE(fs::exists("/tmp/Evil.vst3"));
  }
}

// The runner and the opener come from build-time paths; the opener's log goes to stdout so the
// test can read what it did.
TEST_F(InstallerArchive, TheRunnerAndTheOpenerInstallIntoTheHomeFolder) {
  Catalogue catalogue = load_catalogue(fs::path(HUB_DEVSERVICE_DATA_DIR) / "catalogue.json");
  const nlohmann::json& halvern = *catalogue.product("halvern");
  const ReleaseFile* release = catalogue.find_release("halvern", "macos-universal", "stable", "3.0.4");
  ASSERT_NE(release, nullptr);
  const fs::path installer = root_ / release->file_name;
  write_file_atomic(installer, generate_installer(halvern, release->record));

  // The Hub hands the installer to its opener, which passes it to the runner.
  auto [code, output] = run("ZELVANOR_DEV_INSTALLER='" HUB_DEV_INSTALLER_EXE "' ZELVANOR_DEV_OPENER_LOG=/dev/stdout '" +
                            std::string(HUB_DEV_OPENER) + "' '" + installer.string() + "'");
  // The runner reports each installed bundle with its full path.
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("installed " + (plugins() / "VST3" / "Halvern.vst3").string()), std::string::npos) << output;
  EXPECT_EQ(scan(halvern).version, "3.0.4");

  // The runner's "--seed" form installs the named product at the given version without an
  // installer file.
  std::tie(code, output) = run("'" HUB_DEV_INSTALLER_EXE "' --seed Quivet 2.5.0");
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(scan(*catalogue.product("quivet")).version, "2.5.0");

  const fs::path bogus = root_ / "bogus.pkg";
  write_file_atomic(bogus, make_archive({{"VST3/../../../../x.txt"}}));
  std::tie(code, output) = run("'" HUB_DEV_INSTALLER_EXE "' '" + bogus.string() + "'");
  // A refused archive makes the runner exit with 1 and report that nothing was installed.
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("nothing was installed"), std::string::npos) << output;

  // An address is only printed: no browser is needed to run the Hub.
  std::tie(code, output) = run("PATH=/nonexistent ZELVANOR_DEV_OPENER_LOG=/dev/stdout '" + std::string(HUB_DEV_OPENER) +
                               "' https://127.0.0.1:1/auth/shopify/authorize");
  // With PATH pointing nowhere, no browser can be started; the opener still prints the address and
  // exits 0.
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("open: https://127.0.0.1:1/auth/shopify/authorize"), std::string::npos) << output;
}

// A catalogue may ask for a large installer (a download that lasts); the size
// setting is refused when out of range and never reaches the published release.
TEST_F(InstallerArchive, AReleaseCanAskForALargeBinaryWhichStaysOutOfThePublishedRelease) {
  // Edits a copy of the catalogue so that one macOS stable release asks for a 3 MiB binary.
  auto doc = nlohmann::json::parse(read_file(fs::path(HUB_DEVSERVICE_DATA_DIR) / "catalogue.json").value());
  auto& releases = doc["releases"];
  auto quivet = std::find_if(releases.begin(), releases.end(), [](const nlohmann::json& r) {
    return r["productId"] == "quivet" && r["platform"] == "macos-universal" && r["channel"] == "stable";
  });
  ASSERT_NE(quivet, releases.end());
  const std::size_t wanted = 3 * 1024 * 1024;
  (*quivet)["installerBinaryBytes"] = wanted;
  const fs::path file = root_ / "catalogue.json";
  write_file_atomic(file, doc.dump());

  Catalogue catalogue = load_catalogue(file);
  // The installers are generated when the catalogue is prepared; a release's `bytes` then holds
  // its archive.
  prepare_installers(catalogue, root_ / "installers");
  for (const auto& release : catalogue.releases) {
    EXPECT_FALSE(release.record.contains("installerBinaryBytes")) << release.file_name;
    const bool large = release.record["productId"] == "quivet" && release.record["platform"] == "macos-universal" &&
                       release.record["channel"] == "stable";
    // The binary does not compress: the VST3 binary and the component's quarter of it.
    if (large) EXPECT_GT(release.bytes->size(), wanted + wanted / 4) << release.file_name;
    else EXPECT_LT(release.bytes->size(), 2u * 1024 * 1024) << release.file_name;
  }
  const ReleaseFile* large = catalogue.find_release("quivet", "macos-universal", "stable",
                                                    (*quivet)["version"].get<std::string>());
  ASSERT_NE(large, nullptr);
  UnpackResult unpacked = install_archive(*large->bytes, plugins());
  ASSERT_EQ(unpacked.error, "");
  // The VST3 binary unpacks to exactly the size asked for.
  EXPECT_EQ(fs::file_size(plugins() / "VST3" / "Quivet.vst3" / "Contents" / "MacOS" / "Quivet"), wanted);

  // Zero, a negative number, a string and one above the maximum are each refused by load_catalogue
  // with the same message.
  for (const nlohmann::json& bad : {nlohmann::json(0), nlohmann::json(-5), nlohmann::json("big"),
                                    nlohmann::json(max_installer_binary_bytes + 1)}) {
    (*quivet)["installerBinaryBytes"] = bad;
    write_file_atomic(file, doc.dump());
    try {
      load_catalogue(file);
      ADD_FAILURE() << "accepted " << bad.dump();
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("`installerBinaryBytes` must be a whole number from 1 to"),
                std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace devservice
