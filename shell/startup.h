// The start-up step that builds the application context: on a thread of its
// own with an 8 MiB stack, which the program waits for. A failure ends the
// program with exit code 101 and a message on standard error.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "scan/records.h"
#include "shell/app_context.h"

namespace hub {

inline constexpr int startup_failure_exit_code = 101;
inline constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Starts `run(arg)` on a new thread with a stack of `stack_bytes`; answers 0,
// or the error number when no such thread can be made (as pthread_create).
using ThreadStarter = std::function<int(pthread_t* thread, std::size_t stack_bytes, void* (*run)(void*), void* arg)>;
int start_thread_with_stack(pthread_t* thread, std::size_t stack_bytes, void* (*run)(void*), void* arg);

using ContextBuilder = std::function<std::unique_ptr<AppContext>()>;

// Runs `build` on a thread started by `start` and waits for it. On failure,
// the text for standard error.
Outcome<std::unique_ptr<AppContext>> build_context_on_thread(const ContextBuilder& build,
                                                            const ThreadStarter& start = start_thread_with_stack);

// Prints `message` on standard error and ends the program with exit code 101.
[[noreturn]] void fail_startup(const std::string& message);

// The context, or the end of the program when it cannot be built.
std::unique_ptr<AppContext> build_context_or_exit(const ContextBuilder& build,
                                                  const ThreadStarter& start = start_thread_with_stack);

}  // namespace hub
