/*
 * Checks that the context is built on a thread with at least the required stack, and that both
 * kinds of failure exit with code 101 and the expected message.
 */
#include "shell/startup.h"

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

namespace hub {
namespace {

std::unique_ptr<AppContext> a_context() {
  return std::make_unique<AppContext>(AppContext{main_window, PackageInfo{}, nullptr, "", PermissionSet::built_in(), {}});
}

// A system that cannot make one more thread.
int no_thread(pthread_t*, std::size_t, void* (*)(void*), void*) { return EAGAIN; }

TEST(Startup, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto built = build_context_on_thread([&] {
    pthread_attr_t attr;
    // The stack size is read from inside the builder, on the thread it runs on; pthread_getattr_np
    // is a GNU extension.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return a_context();
  });
  ASSERT_TRUE(built) << built.error;
  EXPECT_NE(*built.value, nullptr);
  // At least, not equal, since the system may round the requested size up.
  EXPECT_GE(stack, std::size_t{8 * 1024 * 1024});
}

TEST(StartupDeathTest, EachFailureEndsTheProgramWith101AndSaysWhyOnStandardError) {
  // Threadsafe style re-executes the test binary for each death check, which suits code that
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fake starter fails with EAGAIN, so the message carries strerror's text for it and the raw
  // number.
  EXPECT_EXIT(build_context_or_exit(a_context, no_thread), testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
  EXPECT_EXIT(build_context_or_exit([]() -> std::unique_ptr<AppContext> {
                throw std::runtime_error("the embedded assets have no /index.html");
              }),
              testing::ExitedWithCode(101),
              "^The generated application context failed during creation: the embedded assets have no "
              "/index.html\n$");
}

}  // namespace
}  // namespace hub
