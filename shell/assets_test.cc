/*
 * Tests asset serving against a small table built in memory. TestTable owns each entry's path and
 * bytes as strings, the entries point into those strings, and an AssetTable indexes the entries.
 * The serve helper collects the debug lines. Through it the tests check the fallback order and its
 * log, the content type, percent decoding, damaged entries, and the scheme and host check on
 * request addresses.
 */
#include "shell/assets.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

namespace hub {
namespace {

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus spare room,
// then trims it to the length the encoder reports; a failed compression marks the test failed.
std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string page = "<!doctype html><title>Zelvanor Hub</title><div id=root></div>";
// Its leading bytes are ones content_type_for types as font/ttf; the length is explicit because
// the bytes contain zeros.
const std::string font = std::string("\x00\x01\x00\x00\x00\x0c", 6) + "glyphs";
// Only the leading bytes matter, so content_type_for types this as image/jpeg.
const std::string picture = "\xFF\xD8\xFF\xE0 not really a picture";

// A small table shaped like the shipped one, plus the odd cases.
struct TestTable {
  // Owns the path and data strings that the entries and the table refer into.
  std::vector<std::string> storage;
  std::vector<AssetEntry> entries;
  std::unique_ptr<AssetTable> table;

  TestTable(bool with_index = true) {
    std::vector<std::tuple<std::string, std::string, AssetEncoding>> items = {
        {"/assets/index-DiCoVPg0.js", brotli("export const app = 1;"), AssetEncoding::brotli},
        {"/assets/dist-js-DNwwWifh.js", brotli("export const check = 1;"), AssetEncoding::brotli},
        {"/assets/index-8hUHzM-Y.css", brotli("body{margin:0}"), AssetEncoding::brotli},
        {"/assets/Inter-Bold-SlGuY_v7.ttf", brotli(font), AssetEncoding::brotli},
        {"/assets/wallpaper.jpg", picture, AssetEncoding::raw},
        {"/about.html", brotli("<p>about</p>"), AssetEncoding::brotli},
        {"/docs/index.html", brotli("<p>docs</p>"), AssetEncoding::brotli},
        {"/damaged.js", "\x1b\x03\x00\xf8garbage", AssetEncoding::brotli},
        {"/caf\xC3\xA9.html", brotli("<p>cafe</p>"), AssetEncoding::brotli},
    };
    if (with_index) items.emplace_back("/index.html", brotli(page), AssetEncoding::brotli);
    // Reserving room for every string first keeps push_back from reallocating, so the references
    // taken from back() stay valid.
    storage.reserve(items.size() * 2);
    for (auto& [path, bytes, encoding] : items) {
      storage.push_back(path);
      const std::string& key = storage.back();
      storage.push_back(bytes);
      const std::string& data = storage.back();
      entries.push_back({key, reinterpret_cast<const unsigned char*>(data.data()), data.size(), encoding});
    }
    // The table is built after every entry is in place, since it indexes the addresses of the
    // vector's elements.
    table = std::make_unique<AssetTable>(entries);
  }
};

struct Served {
  std::string bytes, type;
  std::vector<std::string> log;
};

// Serves one path and records each logged line, so tests can compare the whole fallback sequence.
Served serve(const AssetTable& table, std::string_view path) {
  Served s;
  auto asset = serve_asset(table, path, [&](std::string_view line) { s.log.emplace_back(line); });
  if (asset) s.bytes = asset->bytes, s.type = asset->content_type;
  return s;
}

TEST(ServeAsset, RootAndEmptyPathServeThePage) {
  TestTable t;
  // Each of these forms becomes "index.html" before any lookup, so the first candidate hits and
  // nothing is logged.
  for (const char* path : {"/", "", "/index.html", "index.html"}) {
    auto s = serve(*t.table, path);
    EXPECT_EQ(s.bytes, page) << path;
    EXPECT_EQ(s.type, "text/html");
    EXPECT_TRUE(s.log.empty()) << path;
  }
}

TEST(ServeAsset, FallbacksAreTriedInOrderAndLogged) {
  TestTable t;
  // "/assets/" loses its slash to become "assets"; none of the first three candidates exist, so
  // three lines are logged before index.html is served.
  auto folder = serve(*t.table, "/assets/");
  EXPECT_EQ(folder.bytes, page);
  EXPECT_EQ(folder.type, "text/html");
  EXPECT_EQ(folder.log, (std::vector<std::string>{
                            "Asset `assets` not found; fallback to assets.html",
                            "Asset `assets` not found; fallback to assets/index.html",
                            "Asset `assets` not found; fallback to index.html",
                        }));

  auto about = serve(*t.table, "/about");
  EXPECT_EQ(about.bytes, "<p>about</p>");
  EXPECT_EQ(about.log, std::vector<std::string>{"Asset `about` not found; fallback to about.html"});

  auto docs = serve(*t.table, "/docs/");
  EXPECT_EQ(docs.bytes, "<p>docs</p>");
  EXPECT_EQ(docs.log, (std::vector<std::string>{"Asset `docs` not found; fallback to docs.html",
                                                "Asset `docs` not found; fallback to docs/index.html"}));

  // %20 is decoded before lookup, and the log shows the decoded path, space included.
  auto nothing = serve(*t.table, "/no/such%20thing");
  EXPECT_EQ(nothing.bytes, page);
  EXPECT_EQ(nothing.type, "text/html");
  EXPECT_EQ(nothing.log, (std::vector<std::string>{
                             "Asset `no/such thing` not found; fallback to no/such thing.html",
                             "Asset `no/such thing` not found; fallback to no/such thing/index.html",
                             "Asset `no/such thing` not found; fallback to index.html",
                         }));
}

TEST(ServeAsset, ContentTypeComesFromTheDataThenFromTheRequestedExtension) {
  TestTable t;
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/assets/index-DiCoVPg0.js", "text/javascript"},
      {"/assets/dist-js-DNwwWifh.js", "text/javascript"},
      {"/assets/index-8hUHzM-Y.css", "text/css"},
      {"/assets/Inter-Bold-SlGuY_v7.ttf", "font/ttf"},
      {"/assets/wallpaper.jpg", "image/jpeg"},  // stored raw
      // A miss is answered with the page, typed by what was asked for.
      {"/missing.js", "text/javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(serve(*t.table, c.path).type, c.type) << c.path;
  EXPECT_EQ(serve(*t.table, "/assets/Inter-Bold-SlGuY_v7.ttf").bytes, font);
  EXPECT_EQ(serve(*t.table, "/assets/wallpaper.jpg").bytes, picture);
}

TEST(ServeAsset, PercentEscapesAreDecodedAndTheQueryIsNotPartOfThePath) {
  TestTable t;
  // Escapes in either hexadecimal case decode to "-", which finds the stored font path.
  auto bold = serve(*t.table, "/assets/Inter%2DBold%2dSlGuY_v7.ttf");
  EXPECT_EQ(bold.bytes, font);
  EXPECT_EQ(bold.type, "font/ttf");
  // Two escapes form one UTF-8 character, and the ".html" fallback then finds the stored page.
  EXPECT_EQ(serve(*t.table, "/caf%C3%A9").bytes, "<p>cafe</p>");

  auto path = app_request_path("zelvanor://localhost/assets/index-8hUHzM-Y.css?v=3#top");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/assets/index-8hUHzM-Y.css");
  EXPECT_EQ(serve(*t.table, *path).type, "text/css");
}

TEST(ServeAsset, DamagedEntryCountsAsAMiss) {
  TestTable t;
  // The stored bytes fail to decode, so the exact path counts as a miss and the search goes on to
  // the fallbacks.
  auto s = serve(*t.table, "/damaged.js");
  EXPECT_EQ(s.bytes, page);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.front(), "Asset `damaged.js` not found; fallback to damaged.js.html");
}

TEST(ServeAsset, WithoutAPageNothingResolves) {
  TestTable t(/*with_index=*/false);
  // With no index.html the last candidate fails too, so nothing is served. A null log is allowed
  // because serve_asset checks it before each call, and "/about" still resolves through
  // about.html.
  EXPECT_FALSE(serve_asset(*t.table, "/nothing", nullptr));
  EXPECT_TRUE(serve_asset(*t.table, "/about", nullptr));
}

TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  // The UTF-8 form of U+FFFD, which the lossy repair inserts.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%41%42c", "ABc"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"a%FFb", "a" + r + "b"},
      {"%E2%82", r},                         // truncated sequence: one replacement
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // valid four-byte sequence
      {"%ED%A0%80", r + r + r},              // encoded surrogate
      {"%C0%AF", r + r},                     // overlong form
      {"%E2%82x", r + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(AppRequestPath, OnlyTheAppsSchemeAndHostAreServed) {
  // The bare host maps to "/"; a host that merely starts with "localhost", another host or another
  // scheme gives none.
  EXPECT_EQ(app_request_path("zelvanor://localhost"), "/");
  EXPECT_EQ(app_request_path("zelvanor://localhost/"), "/");
  EXPECT_EQ(app_request_path("zelvanor://localhost/a/b.js#x"), "/a/b.js");
  EXPECT_FALSE(app_request_path("zelvanor://localhost.evil/index.html"));
  EXPECT_FALSE(app_request_path("zelvanor://other/index.html"));
  EXPECT_FALSE(app_request_path("http://localhost/index.html"));
}

}  // namespace
}  // namespace hub
