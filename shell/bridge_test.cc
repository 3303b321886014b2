#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Bridge, ParsesWellFormedCallsOnly) {
  auto call = parse_page_call(
      R"({"token":"0badf00d","cmd":"scan_installed_products","callback":3,"error":4,"payload":{"products":[]},"options":null})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->token, "0badf00d");
  EXPECT_EQ(call->command, "scan_installed_products");
  EXPECT_EQ(call->callback, 3u);
  EXPECT_EQ(call->error, 4u);
  EXPECT_EQ(call->args, nlohmann::json({{"products", nlohmann::json::array()}}));

  auto no_payload = parse_page_call(R"({"token":"ab","cmd":"get_platform","callback":1,"error":2})");
  ASSERT_TRUE(no_payload);
  EXPECT_TRUE(no_payload->args.is_object());

  for (const char* bad : {
           "not json",
           "[]",
           R"({"token":"ab\");alert(1);(\"","cmd":"x","callback":1,"error":2})",  // would break out of the reply
           R"({"token":"AB","cmd":"x","callback":1,"error":2})",
           R"({"token":"","cmd":"x","callback":1,"error":2})",
           R"({"token":"ab","cmd":5,"callback":1,"error":2})",
           R"({"token":"ab","cmd":"x","callback":-1,"error":2})",
           R"({"token":"ab","cmd":"x","callback":1.5,"error":2})",
           R"({"token":"ab","cmd":"x","callback":1})",
       })
    EXPECT_FALSE(parse_page_call(bad)) << bad;
}

TEST(Bridge, DeliveryScriptCallsThePagesCallbackWithTheJsonPayload) {
  EXPECT_EQ(delivery_script("ab12", 7, R"({"a":[1,"x"]})"),
            R"(window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.__deliver("ab12",7,{"a":[1,"x"]}))");
}

TEST(Bridge, OnlyTheAppsOwnPagesMayCall) {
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
