/*
 * Table-driven tests for the installer's text helpers: address validation, file names taken from
 * addresses, the fallback installer name, SHA-256 hex output and the download folder and options.
 * The environment tests set HOME and HUB_DEV_CA_FILE and put them back before they end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "installer/download.h"
#include "installer/file_name.h"
#include "installer/sha256.h"
#include "installer/text.h"

namespace hub {
namespace {

TEST(ValidatedHttpsUrl, AcceptsTrimmedHttpsAddressesOnly) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // The case with an embedded NUL is built with an explicit length of 27 so the NUL stays in the
  // string; a plain literal would end there.
  const Case cases[] = {
      {"https://example.com/a.pkg", "https://example.com/a.pkg"},
      {"  https://example.com/a.pkg \r\n", "https://example.com/a.pkg"},
      {"\t\nhttps://example.com/a.pkg\t", "https://example.com/a.pkg"},
      // No-break space, ideographic space and line separator are white space too.
      {"\xC2\xA0https://example.com/a.pkg\xE3\x80\x80\xE2\x80\xA8", "https://example.com/a.pkg"},
      {"https://", "https://"},
      {"https://example.com/My Plug.pkg", "https://example.com/My Plug.pkg"},
      {"https://example.com/caf\xC3\xA9.pkg", "https://example.com/caf\xC3\xA9.pkg"},
      {"https:/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"HTTPS://example.com/a.pkg", std::nullopt},
      {"Https://example.com/a.pkg", std::nullopt},
      {"http://example.com/a.pkg", std::nullopt},
      {"ftp://example.com/a.pkg", std::nullopt},
      {"https://example.com/a\nb.pkg", std::nullopt},
      {"https://example.com/a\tb.pkg", std::nullopt},
      {"https://example.com/a\x7F" "b.pkg", std::nullopt},
      {std::string("https://example.com/a\0b.pkg", 27), std::nullopt},
      {" x https://example.com", std::nullopt},
  };
  // Streaming the input makes a failing case name itself.
  for (const auto& c : cases) {
    EXPECT_EQ(validated_https_url(c.input), c.expected) << "input: " << c.input;
  }
}

// The cases show the last "/" wins even inside a query, "?" ends the name, and bytes such as
// space, "%" and non-ASCII bytes are dropped.
TEST(FileNameFromUrl, KeepsTheSafeCharactersOfTheLastSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://cdn.example.com/ostrel/Ostrel_v1.0.13_setup.pkg", "Ostrel_v1.0.13_setup.pkg"},
      {"https://cdn.example.com/ostrel/Ostrel_v1.0.13_setup.pkg?sig=abc", "Ostrel_v1.0.13_setup.pkg"},
      {"https://cdn.example.com/ostrel/", ""},
      {"https://cdn.example.com/My Plug.pkg", "MyPlug.pkg"},
      {"https://cdn.example.com/Caf\xC3\xA9 Pro.pkg", "CafPro.pkg"},
      // A "/" inside the query moves the cut; "#" is dropped, not cut off.
      {"https://cdn.example.com/a.pkg?next=/b.pkg", "b.pkg"},
      {"https://cdn.example.com/a.pkg#part", "a.pkgpart"},
      {"https://cdn.example.com/a.pkg?x=1?y=2", "a.pkg"},
      {"no-slash.pkg", "no-slash.pkg"},
      {"", ""},
      {"https://cdn.example.com/%20x.pkg", "20x.pkg"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(file_name_from_url(input), expected) << input;
}

// A name is kept from the address when one remains; otherwise the product id, version and kind
// form "<id>-<version>.<kind>".
TEST(InstallerFileName, FallsBackToProductVersionAndKind) {
  const auto release_at = [](std::string url) {
    return ProductRelease{"ostrel", "1.0.13", "macos-universal", std::move(url), "", "pkg"};
  };
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/Ostrel.pkg")), "Ostrel.pkg");
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/ostrel/")), "ostrel-1.0.13.pkg");
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/?a=b")), "ostrel-1.0.13.pkg");
  // "." and ".." would name folders, not files.
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/..")), "ostrel-1.0.13.pkg");
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/.")), "ostrel-1.0.13.pkg");
  // Percent escapes are not decoded: "%" is dropped, leaving "2E2E", which is a usable name.
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/%2E%2E")), "2E2E");
  // Only exactly "." and ".." fall back; "..." is an ordinary name.
  EXPECT_EQ(installer_file_name(release_at("https://cdn.example.com/...")), "...");
  ProductRelease odd = release_at("https://cdn.example.com/");
  odd.product_id = "my plug/../x";
  // Spaces and "/" are dropped from the product id too, so "my plug/../x" becomes "myplug..x" and
  // cannot leave the folder.
  EXPECT_EQ(installer_file_name(odd), "myplug..x-1.0.13.pkg");
}

TEST(Sha256, IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two lower-case digits with a leading zero, e.g. 0x0f gives "0f".
  EXPECT_EQ(lower_hex(bytes), "000fa0ff");
}

// installer_download_dir_for takes the home folder and the temporary folder as arguments; the two
// cases show Downloads under home, and the temporary folder when home is unknown.
TEST(InstallerDownloadDir, IsUnderDownloadsOrTheTemporaryFolder) {
  EXPECT_EQ(installer_download_dir_for(std::filesystem::path("/Users/ana"), "/tmp"),
            "/Users/ana/Downloads/Zelvanor/Hub");
  EXPECT_EQ(installer_download_dir_for(std::nullopt, "/var/tmp"), "/var/tmp/Zelvanor/Hub");

  // HOME is saved first and restored, or removed if it was unset, so later tests see the
  // environment as it was.
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(installer_download_dir(), "/home/ana/Downloads/Zelvanor/Hub");
  EXPECT_EQ(default_download_options().download_dir, "/home/ana/Downloads/Zelvanor/Hub");
  EXPECT_EQ(default_download_options().platform, "macos-universal");
  if (saved) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

TEST(DefaultDownloadOptions, ReadTheDevelopmentCaOnlyInDevelopmentBuilds) {
  setenv("HUB_DEV_CA_FILE", "/etc/hub-dev/ca.pem", 1);
  const auto options = default_download_options();
  // The variable is removed right after reading so it cannot reach other tests; the expected value
  // depends on HUB_DEV_BUILD.
  unsetenv("HUB_DEV_CA_FILE");
#if HUB_DEV_BUILD
  EXPECT_EQ(options.extra_ca_file, std::filesystem::path("/etc/hub-dev/ca.pem"));
#else
  EXPECT_EQ(options.extra_ca_file, std::nullopt);
#endif
}

}  // namespace
}  // namespace hub
