// Runs tasks on the worker strictly one after another, in submission order,
// without holding a worker while nothing is queued. Facilities whose calls must
// not overtake one another (a write right after another, a clear after a save)
// queue them here.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace hub {

class SerialTasks {
 public:
  using Task = std::function<void()>;

  explicit SerialTasks(std::function<void(Task)> run_on_worker) : run_on_worker_(std::move(run_on_worker)) {}

  void submit(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      if (draining_) return;
      draining_ = true;
    }
    run_on_worker_([this] { drain(); });
  }

 private:
  void drain() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::function<void(Task)> run_on_worker_;
  std::mutex mutex_;
  std::deque<Task> queue_;
  bool draining_ = false;
};

}  // namespace hub
