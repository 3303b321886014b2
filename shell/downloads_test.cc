/*
 * Tests the platform-free download rules: which blob sources are accepted, how suggested names are
 * cleaned, and how a taken name gets a number.
 */
#include "shell/downloads.h"

#include <set>

#include <gtest/gtest.h>

namespace hub {
namespace {

// Both the blob's origin and the page must be app pages. A dev-server origin counts only when
// dev_server is true, and a host that merely begins with the app's host does not count. Non-blob
// sources are refused even from the app's own origin.
TEST(Downloads, OnlyBlobsOfTheAppsOwnOriginFromAnAppPageAreAccepted) {
  const std::string page = "zelvanor://localhost/index.html";
  const struct {
    std::string source, page;
    bool dev_server, accepted;
  } cases[] = {
      {"blob:zelvanor://localhost/4f1c2a8e-7d4b-4c61-9a55-0c8f3e1b2d77", page, false, true},
      {"blob:zelvanor://localhost/x", "zelvanor://localhost/", false, true},
      {"blob:http://127.0.0.1:5173/x", "http://127.0.0.1:5173/", true, true},
      {"blob:http://127.0.0.1:5173/x", "http://127.0.0.1:5173/", false, false},
      {"blob:https://example.com/x", page, false, false},
      {"blob:zelvanor://localhost.example.com/x", page, false, false},
      {"blob:zelvanor://localhost/x", "https://example.com/", false, false},
      {"https://example.com/setup.pkg", page, false, false},
      {"zelvanor://localhost/index.html", page, false, false},
      {"data:application/json,{}", page, false, false},
      {"", page, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_download(c.source, c.page, c.dev_server), c.accepted) << c.source << " from " << c.page;
}

// Separators are removed, not replaced, so a traversal collapses into dots inside one name;
// "../../.bashrc" becomes ".....bashrc". Names left as ".", ".." or nothing are refused.
TEST(Downloads, SuggestedNamesStayInsideTheFolder) {
  const struct {
    std::string suggested;
    std::optional<std::string> name;
  } cases[] = {
      {"zelvanor-support-2026-05-22T09-45-45-906Z.json", "zelvanor-support-2026-05-22T09-45-45-906Z.json"},
      {"../../.bashrc", ".....bashrc"},
      {"/etc/passwd", "etcpasswd"},
      {"..\\..\\x.json", "....x.json"},
      {"a\nb\tc\x7f.json", "abc.json"},
      {"  spaced name.json  ", "spaced name.json"},
      {"Über café.json", "Über café.json"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"/../", std::nullopt},
      {" / ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, ATakenNameGetsTheFirstFreeNumberBeforeItsExtension) {
  EXPECT_EQ(numbered_name("log.json", 1), "log (1).json");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_name(".env", 1), ".env (1)");

  // Taken numbers are skipped one by one. 1 is taken and 2 is free, so 2 is the answer even though
  // 3 is taken as well.
  std::set<std::string> taken = {"log.json", "log (1).json", "log (3).json"};
  auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(first_free_name("log.json", is_taken), "log (2).json");
  EXPECT_EQ(first_free_name("other.json", is_taken), "other.json");
  // When every candidate is taken, the search stops after the last numbered name and answers none.
  EXPECT_EQ(first_free_name("log.json", [](const std::string&) { return true; }), std::nullopt)
      << "gives up instead of looping for ever";
}

}  // namespace
}  // namespace hub
