#include "base/outcome.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Outcome, HoldsValueOrMessage) {
  const Outcome<int> ok = Outcome<int>::ok(0);
  EXPECT_TRUE(ok);  // a value that is zero is still a value
  EXPECT_EQ(ok.value, 0);
  EXPECT_TRUE(ok.error.empty());

  const Outcome<int> failed = Outcome<int>::fail("No network");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(failed.value);
  EXPECT_EQ(failed.error, "No network");

  // Values that can only move are taken over.
  Outcome<std::unique_ptr<int>> moved = Outcome<std::unique_ptr<int>>::ok(std::make_unique<int>(7));
  ASSERT_TRUE(moved);
  EXPECT_EQ(**moved.value, 7);
}

}  // namespace
}  // namespace hub
