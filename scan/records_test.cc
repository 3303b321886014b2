/*
 * Checks the catalogue readers and the record writers against exact inputs and outputs. The
 * parameterised read_products cases each give a JSON list and an expected message: an empty
 * message means the read must succeed, any other is the one message the whole read must fail with.
 * The failing cases pin down which fault wins when several are present: a wrong type met first, a
 * nested fault, or the first missing member in declaration order. Further tests check that read
 * values are kept unaltered, how a release's sizeBytes becomes the download bound, and the exact
 * compact text the writers produce, including nulls, escapes, replaced bytes and the largest
 * unsigned size.
 */
#include "scan/records.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

// A well-formed target that is placed before a faulty one, so that the fault in the second target
// shows that a later target fails the whole list too.
constexpr const char* kTarget =
    R"({"platform":"macos-universal","bundleName":"Ostrel.vst3","formats":["VST3","AU"]})";

// A product list holding one product with the given targets.
std::string list_with_targets(const std::string& targets) {
  // The targets are pasted in as they stand, so the caller joins several with commas; for example,
  // list_with_targets(kTarget + ",{...}") gives one product with two targets.
  return R"([{"id":"ostrel","installTargets":[)" + targets + "]}]";
}

struct ReadCase {
  const char* name;
  std::string input;  // a JSON list of products
  // Success is judged by this text alone: empty means the read must succeed, and any other text is
  // the exact message the read must fail with.
  std::string error;  // empty: reads
};
// Lets gtest print a failing case by its name rather than as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadProductsTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadProductsTest, ReadsOrFailsWithExactMessage) {
  const ReadCase& c = GetParam();
  // json::parse throws on malformed text, so every input here is valid JSON, and only its shape is
  // under test.
  Outcome<std::vector<Product>> read = read_products(json::parse(c.input));
  if (c.error.empty()) {
    // On an unexpected failure the reader's message is printed, which shows the member it stopped
    // at.
    EXPECT_TRUE(read) << read.error;
  } else {
    EXPECT_FALSE(read);
    EXPECT_EQ(read.error, c.error);
  }
}

// The last argument names each instance after its case, so case names must stay unique and must be
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProductsTest,
    testing::Values(
        ReadCase{"DisplayAndUnknownMembersIgnored",
                 R"([{"id":"ostrel","name":"Ostrel","type":"Audio Effect","tagline":"t","accent":"#d6a743",
                      "formats":["VST3"],"whatever":{"deep":[1,2]},"installTargets":[
                      {"platform":"macos-universal","bundleName":"Ostrel.vst3","formats":[],
                       "installerKind":"pkg","extra":true}]}])",
                 ""},
        ReadCase{"EmptyList", "[]", ""},
        ReadCase{"EmptyInstallTargets", R"([{"id":"ostrel","installTargets":[]}])", ""},
        ReadCase{"OneBadProductFailsTheList",
                 std::string(R"([{"id":"a","installTargets":[]},{"id":"b"},{"id":"c","installTargets":[]}])"),
                 "missing field `installTargets`"},
        ReadCase{"MissingIdReportedBeforeInstallTargets", R"([{"name":"x"}])", "missing field `id`"},
        // Only optional members read null as absent; a required one has the wrong type.
        ReadCase{"NullRequiredIsWrongType", R"([{"id":null,"installTargets":[]}])",
                 "invalid type: null, expected a string"},
        ReadCase{"NullInstallTargetsIsWrongType", R"([{"id":"ostrel","installTargets":null}])",
                 "invalid type: null, expected a list"},
        ReadCase{"NullFormatsIsWrongType", list_with_targets(R"({"platform":"p","bundleName":"b","formats":null})"),
                 "invalid type: null, expected a list"},
        ReadCase{"WrongTypeBeforeMissing", R"([{"installTargets":"all"}])",
                 R"(invalid type: string "all", expected a list)"},
        ReadCase{"IdInteger", R"([{"id":5,"installTargets":[]}])",
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"IdNegativeInteger", R"([{"id":-7,"installTargets":[]}])",
                 "invalid type: integer `-7`, expected a string"},
        ReadCase{"IdFloat", R"([{"id":1.5,"installTargets":[]}])",
                 "invalid type: floating point `1.5`, expected a string"},
        ReadCase{"IdBoolean", R"([{"id":true,"installTargets":[]}])",
                 "invalid type: boolean `true`, expected a string"},
        ReadCase{"IdObject", R"([{"id":{},"installTargets":[]}])", "invalid type: object, expected a string"},
        ReadCase{"ProductNotObject", R"(["ostrel"])", R"(invalid type: string "ostrel", expected an object)"},
        ReadCase{"TargetNotObject", R"([{"id":"a","installTargets":[[]]}])",
                 "invalid type: list, expected an object"},
        ReadCase{"NotAList", R"({"id":"a"})", "invalid type: object, expected a list"},
        ReadCase{"NullList", "null", "invalid type: null, expected a list"},
        ReadCase{"AuPathNull", list_with_targets(R"({"platform":"p","bundleName":"b","formats":[],"macosAuPath":null})"),
                 ""},
        ReadCase{"AuPathInteger", list_with_targets(R"({"platform":"p","bundleName":"b","formats":[],"macosAuPath":5})"),
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"WindowsPathWrongTypeStillFails", list_with_targets(R"({"platform":"p","bundleName":"b","formats":[],"windowsVst3Path":[]})"),
                 "invalid type: list, expected a string"},
        ReadCase{"TargetWithoutFormats", list_with_targets(R"({"platform":"p","bundleName":"b"})"),
                 "missing field `formats`"},
        ReadCase{"TargetMissingInDeclarationOrder", list_with_targets(R"({"formats":[]})"),
                 "missing field `platform`"},
        ReadCase{"FormatEntryNotText", list_with_targets(R"({"platform":"p","bundleName":"b","formats":["VST3",3]})"),
                 "invalid type: integer `3`, expected a string"},
        // A fault inside a target is met while installTargets is read, so it
        // wins over the product's own missing id.
        ReadCase{"NestedFaultBeforeOuterMissing", R"([{"installTargets":[{"platform":"p"}]}])",
                 "missing field `bundleName`"},
        ReadCase{"LaterTargetFaultFailsAll",
                 list_with_targets(std::string(kTarget) + R"(,{"platform":1})"),
                 "invalid type: integer `1`, expected a string"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ReadProduct, KeepsValuesAsTheyStand) {
  // In the raw JSON, "C:\\Program" is one escaped backslash and reads as C:\Program, which is also
  // what the C++ literal in the comparison below spells.
  Outcome<Product> read = read_product(json::parse(R"({"id":" Ostrel ","installTargets":[
      {"platform":"macos-universal","bundleName":" Ostrel.vst3 ","formats":["vst3","Standalone"],
       "windowsVst3Path":"C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3",
       "macosVst3Path":"/Library/Audio/Plug-Ins/VST3/Ostrel.vst3","macosAuPath":null}]})"));
  // ASSERT ends the test here on failure, before the empty value is dereferenced.
  ASSERT_TRUE(read) << read.error;
  const Product& product = *read.value;
  // Leading and trailing spaces survive, because the reader trims neither the id nor the bundle
  // name, and formats keep their case ("vst3").
  EXPECT_EQ(product.id, " Ostrel ");
  ASSERT_EQ(product.install_targets.size(), 1u);
  const ProductInstallTarget& target = product.install_targets[0];
  EXPECT_EQ(target.platform, "macos-universal");
  EXPECT_EQ(target.bundle_name, " Ostrel.vst3 ");
  EXPECT_EQ(target.formats, (std::vector<std::string>{"vst3", "Standalone"}));
  EXPECT_EQ(target.windows_vst3_path, "C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3");
  EXPECT_EQ(target.macos_vst3_path, "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3");
  // The null macosAuPath reads as absent and not as a wrong type, because that member is optional.
  EXPECT_EQ(target.macos_au_path, std::nullopt);
}

struct ReleaseCase {
  const char* name;
  const char* input;
  const char* error;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReadReleaseTest : public testing::TestWithParam<ReleaseCase> {};

// Every release case must fail, and with exactly its message.
TEST_P(ReadReleaseTest, FailsWithExactMessage) {
  Outcome<ProductRelease> read = read_product_release(json::parse(GetParam().input));
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, GetParam().error);
}

// Each case shows one rule: the first missing member in declaration order, a number where text is
// wanted, a null in a required member, and a top value that is not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReleaseTest,
    testing::Values(
        ReleaseCase{"MissingInstallerKind",
                    R"({"productId":"ostrel","version":"1.0.13","platform":"macos-universal",
                        "url":"https://x/o.pkg","sha256":"ab"})",
                    "missing field `installerKind`"},
        ReleaseCase{"FirstMissingInDeclarationOrder", R"({"sha256":"ab","url":"u"})", "missing field `productId`"},
        ReleaseCase{"VersionNumber",
                    R"({"productId":"ostrel","version":1.0,"platform":"p","url":"u","sha256":"s","installerKind":"pkg"})",
                    "invalid type: floating point `1.0`, expected a string"},
        ReleaseCase{"NullInstallerKind",
                    R"({"productId":"ostrel","version":"1.0.13","platform":"macos-universal",
                        "url":"https://x/o.pkg","sha256":"ab","installerKind":null})",
                    "invalid type: null, expected a string"},
        ReleaseCase{"NotAnObject", "42", "invalid type: integer `42`, expected an object"}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// Members the record does not hold, such as channel and notes, are passed over. A sizeBytes of
// "big" is not reported as a wrong type, unlike the other members, but leaves the bound unset.
TEST(ReadProductRelease, IgnoresDisplayMembers) {
  Outcome<ProductRelease> read = read_product_release(json::parse(
      R"({"productId":"ostrel","version":"1.0.13","channel":7,"platform":"macos-universal",
          "url":"https://downloads.example/o.pkg","sha256":"0f","sizeBytes":"big","installerKind":"pkg",
          "notes":null})"));
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(read.value->product_id, "ostrel");
  EXPECT_EQ(read.value->version, "1.0.13");
  EXPECT_EQ(read.value->platform, "macos-universal");
  EXPECT_EQ(read.value->url, "https://downloads.example/o.pkg");
  EXPECT_EQ(read.value->sha256, "0f");
  EXPECT_EQ(read.value->installer_kind, "pkg");
  EXPECT_EQ(read.value->size_bytes, std::nullopt) << "a size that is no byte count bounds nothing";
}

TEST(ReadProductRelease, KeepsTheStatedSizeAsTheDownloadsBound) {
  const std::string base = R"({"productId":"ostrel","version":"1.0.13","platform":"macos-universal",
      "url":"https://downloads.example/o.pkg","sha256":"0f","installerKind":"pkg")";
  // Only a non-negative whole number is kept, 0 included. A null, -5, 12.5 or an absent member all
  // leave size_bytes empty, so the download gets no bound.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {base + R"(,"sizeBytes":734003200})", 734003200u},
      {base + R"(,"sizeBytes":0})", 0u},
      {base + R"(,"sizeBytes":null})", std::nullopt},
      {base + R"(,"sizeBytes":-5})", std::nullopt},
      {base + R"(,"sizeBytes":12.5})", std::nullopt},
      {base + "}", std::nullopt},
  };
  // Every input must read; only the resulting size differs between them.
  for (const auto& [input, size] : cases) {
    Outcome<ProductRelease> read = read_product_release(json::parse(input));
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.value->size_bytes, size) << input;
  }
}

TEST(WriteRecords, CompactInDeclarationOrderWithNulls) {
  // A product with no version, path or format writes each of them as null and its empty problems
  // as [], in the struct's member order.
  EXPECT_EQ(write_installed_product(InstalledProduct{"ostrel", false, {}, {}, {}, {}}),
            R"({"productId":"ostrel","installed":false,"version":null,"path":null,"format":null,"problems":[]})");
  // An empty version writes as "" and stays distinct from null; the quotes inside the path come
  // out escaped as \".
  InstalledProduct found{"ostrel", true, "", "/Library/Audio/Plug-Ins/VST3/Ostrel \"1\".vst3", "VST3", {"a"}};
  EXPECT_EQ(write_installed_products({found, InstalledProduct{"quivet", false, {}, {}, {}, {}}}),
            R"([{"productId":"ostrel","installed":true,"version":"","path":"/Library/Audio/Plug-Ins/VST3/Ostrel \"1\".vst3","format":"VST3","problems":["a"]},)"
            R"({"productId":"quivet","installed":false,"version":null,"path":null,"format":null,"problems":[]}])");
  // An empty list writes as [] with no spaces.
  EXPECT_EQ(write_installed_products({}), "[]");
}

TEST(WriteRecords, ReplacesBytesThatAreNotUtf8) {
  // The path holds a lone 0xFF byte and a sequence cut short before the dot. The writer emits each
  // of them as one U+FFFD (bytes EF BF BD) and keeps every other byte.
  InstalledProduct product{"ostrel", true, "1.0", "/Plug-Ins/Os\xfftrel\xe2\x82.vst3", "VST3", {}};
  EXPECT_EQ(write_installed_product(product),
            "{\"productId\":\"ostrel\",\"installed\":true,\"version\":\"1.0\","
            "\"path\":\"/Plug-Ins/Os\xef\xbf\xbdtrel\xef\xbf\xbd.vst3\",\"format\":\"VST3\",\"problems\":[]}");
}

TEST(WriteRecords, DownloadResultSizeIsUnsigned) {
  // The largest uint64, 18446744073709551615, must come out as that exact integer, with no sign
  // and in no floating-point form.
  DownloadResult result{"/home/u/Downloads/Zelvanor/Hub/o.pkg", "ab12", std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(write_download_result(result),
            R"({"path":"/home/u/Downloads/Zelvanor/Hub/o.pkg","sha256":"ab12","sizeBytes":18446744073709551615})");
}

}  // namespace
}  // namespace hub
