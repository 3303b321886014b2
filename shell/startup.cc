/*
 * Builds the application context on a dedicated thread with a large stack and waits for it,
 * turning every failure into a message; build_context_or_exit then prints that message and exits
 * with code 101. The thread reports through a ContextSlot on the caller's stack, read only after
 * the join.
 */
#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace hub {
namespace {

// Passed to the thread as void*; carries the builder in and the context or error text out.
struct ContextSlot {
  const ContextBuilder* build = nullptr;
  std::unique_ptr<AppContext> context;
  std::string error;
};

void* build_context_here(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  // Caught here because an exception escaping the thread function would call std::terminate,
  // losing the message.
  try {
    slot->context = (*slot->build)();
    // A builder that returns null without throwing also counts as a failure.
    if (!slot->context) slot->error = "no context was built";
  } catch (const std::exception& e) {
    slot->error = e.what();
  }
  return nullptr;
}

}  // namespace

int start_thread_with_stack(pthread_t* thread, std::size_t stack_bytes, void* (*run)(void*), void* arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(thread, &attr, run, arg);
  // The attributes are destroyed whether or not the thread started; the result is the first
  // nonzero error number, or 0.
  pthread_attr_destroy(&attr);
  return rc;
}

Outcome<std::unique_ptr<AppContext>> build_context_on_thread(const ContextBuilder& build, const ThreadStarter& start) {
  using Result = Outcome<std::unique_ptr<AppContext>>;
  ContextSlot slot{&build, nullptr, {}};
  pthread_t thread;
  if (const int rc = start(&thread, context_stack_bytes, build_context_here, &slot); rc != 0)
    return Result::fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) +
                        " (os error " + std::to_string(rc) + ")");
  // The join orders the builder's writes to slot before the reads below.
  pthread_join(thread, nullptr);
  if (!slot.context) return Result::fail("The generated application context failed during creation: " + slot.error);
  return Result::ok(std::move(slot.context));
}

void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(startup_failure_exit_code);
}

std::unique_ptr<AppContext> build_context_or_exit(const ContextBuilder& build, const ThreadStarter& start) {
  auto built = build_context_on_thread(build, start);
  if (!built) fail_startup(built.error);
  return std::move(*built.value);
}

}  // namespace hub
