#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace hub {
namespace {
using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  bool wait_for_waiters(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Opens the gate when it goes out of scope, before the pool declared ahead
// of it waits for its tasks, so a failed expectation cannot hang the test.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.release(); }
};

TEST(WorkerPool, StartsANewTaskWhileEveryThreadIsHeldUp) {
  Gate gate;
  WorkerPool pool(4);
  OpenOnExit guard{gate};
  // More held-up tasks than the pool has threads to begin with.
  for (int i = 0; i < 6; ++i) pool.post([&] { gate.wait(); });
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  const bool started = ran.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(gate.wait_for_waiters(6)) << "every held-up task runs at once";
  gate.release();
  EXPECT_TRUE(started) << "a task behind held-up ones must not wait for them";
}

TEST(WorkerPool, FinishesEveryTaskBeforeItIsDestroyedAndReportsBusy) {
  Gate gate;
  std::atomic<int> done{0};
  {
    WorkerPool pool(2);
    OpenOnExit guard{gate};
    EXPECT_FALSE(pool.busy());
    for (int i = 0; i < 5; ++i) pool.post([&] {
      gate.wait();
      ++done;
    });
    ASSERT_TRUE(gate.wait_for_waiters(5));
    EXPECT_TRUE(pool.busy());
    gate.release();
  }
  EXPECT_EQ(done, 5);
}

TEST(WorkerPool, ExtraThreadsEndOnceTheRushIsOver) {
  Gate gate;
  WorkerPool pool(1);
  OpenOnExit guard{gate};
  for (int i = 0; i < 4; ++i) pool.post([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiters(4));
  EXPECT_EQ(pool.threads(), 4u);
  gate.release();
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       pool.threads() > 1 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(pool.threads(), 1u);
  // The pool still works afterwards.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace hub
