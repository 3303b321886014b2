// A pool of threads for commands that must not block the window. It keeps a
// few threads ready and starts another whenever a task arrives while every
// thread is busy, so a task never waits behind others that are held up (a
// download from a server that has gone quiet, say). Threads beyond the ready
// few end as soon as nothing is queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hub {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t ready_threads);
  // Waits for queued and running tasks to finish.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a thread of the pool; starts a thread for it when none is free.
  void post(std::function<void()> task);
  // True while a task is queued or running.
  bool busy() const;
  // Threads alive right now.
  std::size_t threads() const;

 private:
  void run(bool extra);
  void start_thread(bool extra);  // with `mutex_` held
  void join_ended();              // with `mutex_` held

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;  // tasks being run
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> ended_;  // extra threads that have left `run`, to be joined
};

}  // namespace hub
