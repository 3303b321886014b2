/*
 * Exercises the page bridge through its public functions: parse_page_call on whole message texts,
 * from ones that get no answer, through calls that are answered with a refusal, to text rewritten
 * with U+FFFD, then the exact delivery script and the origin check for calling pages. Most
 * messages are spliced into a fixed envelope, so each case shows both the bytes sent and what the
 * call carries afterwards.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Bridge, ParsesWellFormedCallsOnly) {
  // Members other than token, cmd, callback, error and payload, such as options here, are accepted
  // but not copied; the payload object becomes args.
  auto call = parse_page_call(
      R"({"token":"0badf00d","cmd":"scan_installed_products","callback":3,"error":4,"payload":{"products":[]},"options":null})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->token, "0badf00d");
  EXPECT_EQ(call->command, "scan_installed_products");
  EXPECT_EQ(call->callback, 3u);
  EXPECT_EQ(call->error, 4u);
  EXPECT_EQ(call->args, nlohmann::json({{"products", nlohmann::json::array()}}));

  // With no payload, args keeps the empty object PageCall is built with instead of becoming null.
  auto no_payload = parse_page_call(R"({"token":"ab","cmd":"get_platform","callback":1,"error":2})");
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->args.is_object());

  // None of these yields a call at all. The token must be 1 to 64 lowercase hexadecimal
  // characters, which rules out quotes, capitals and the empty text. Both ids must be non-negative
  // integers, which rules out -1, 1.5 and a missing error.
  for (const char* bad : {
           "not json",
           "[]",
           R"({"token":"ab\");alert(1);(\"","cmd":"x","callback":1,"error":2})",  // would break out of the reply
           R"({"token":"AB","cmd":"x","callback":1,"error":2})",
           R"({"token":"","cmd":"x","callback":1,"error":2})",
           R"({"token":"ab","cmd":"x","callback":-1,"error":2})",
           R"({"token":"ab","cmd":"x","callback":1.5,"error":2})",
           R"({"token":"ab","cmd":"x","callback":1})",
       })
    EXPECT_FALSE(parse_page_call(bad)) << bad;
}

TEST(Bridge, ReadsTextThatStrictJsonRefusesWithReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string url;  // as written inside the message's JSON string
    std::string read;
  };
  const std::vector<Case> cases = {
      {"lone high surrogate", R"(\ud800)", fffd},
      {"lone low surrogate", R"(\uDC00)", fffd},
      {"high surrogate at the end", R"(a\ud83d)", "a" + fffd},
      {"two high surrogates, the second paired", R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {"high surrogate before another escape", R"(\ud800\n)", fffd + "\n"},
      {"a pair stays what it is", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"an escaped backslash is no escape", R"(\\ud800)", R"(\ud800)"},
      {"a byte that is not UTF-8", "a\xFF" "b", "a" + fffd + "b"},
      {"a surrogate written as UTF-8", "\xED\xA0\x80", fffd + fffd + fffd},
      {"a sequence cut short", "\xE2\x82", fffd},
      {"valid UTF-8 stays", "\xE2\x82\xAC\xF0\x9F\x8E\xB9", "\xE2\x82\xAC\xF0\x9F\x8E\xB9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = parse_page_call(R"({"token":"ab","cmd":"open_external_url","callback":1,"error":2,"payload":{"url":")" +
                                c.url + R"("}})");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->refusal);
    EXPECT_EQ(call->args["url"], c.read);
  }
}

TEST(Bridge, RefusesCallsItCannotCarryOutButCanAnswer) {
  // A call nested far past the limit is still read to its end and is answered through its error
  // callback with the depth refusal.
  std::string deep = R"({"token":"ab","cmd":"get_platform","callback":1,"error":2,"payload":{"a":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto too_deep = parse_page_call(deep);
  ASSERT_TRUE(too_deep);
  EXPECT_EQ(too_deep->refusal, too_deep_message("get_platform"));
  EXPECT_EQ(too_deep->error, 2u);

  // The options travel with the call and count as well.
  std::string deep_options = R"({"token":"ab","cmd":"get_platform","callback":1,"error":2,"options":)";
  // Depth counts from the envelope object. Behind 64 arrays the last array would be level 65, so
  // the call is refused, while 63 arrays reach exactly 64 and are read. Options counts although it
  // never reaches args.
  deep_options += std::string(max_call_depth, '[') + std::string(max_call_depth, ']') + "}";
  EXPECT_EQ(parse_page_call(deep_options)->refusal, too_deep_message("get_platform"));
  std::string deepest_read = R"({"token":"ab","cmd":"get_platform","callback":1,"error":2,"options":)";
  deepest_read += std::string(max_call_depth - 1, '[') + std::string(max_call_depth - 1, ']') + "}";
  EXPECT_FALSE(parse_page_call(deepest_read)->refusal);

  auto no_name = parse_page_call(R"({"token":"ab","cmd":["get_platform"],"callback":1,"error":2})");
  ASSERT_TRUE(no_name);
  EXPECT_EQ(no_name->refusal, "a call must name its command as text");
}

TEST(Bridge, DeliveryScriptCallsThePagesCallbackWithTheJsonPayload) {
  EXPECT_EQ(delivery_script("ab12", 7, R"({"a":[1,"x"]})"),
            R"(window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.__deliver("ab12",7,{"a":[1,"x"]}))");
}

TEST(Bridge, OnlyTheAppsOwnPagesMayCall) {
  // has_origin accepts the origin only when the URL ends there or goes on with '/', so a longer
  // host, an origin met later in the URL and a longer port all fail. The development server counts
  // only when dev_server is set.
  EXPECT_TRUE(is_app_page("zelvanor://localhost/index.html", false));
  EXPECT_TRUE(is_app_page("zelvanor://localhost", false));
  EXPECT_FALSE(is_app_page("zelvanor://localhost.evil.example/index.html", false));
  EXPECT_FALSE(is_app_page("https://example.com/zelvanor://localhost/", false));
  EXPECT_FALSE(is_app_page("http://127.0.0.1:5173/", false));
  EXPECT_TRUE(is_app_page("http://127.0.0.1:5173/", true));
  EXPECT_FALSE(is_app_page("http://127.0.0.1:51730/", true));
  EXPECT_FALSE(is_app_page("", false));
}

}  // namespace
}  // namespace hub
