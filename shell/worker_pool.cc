#include "shell/worker_pool.h"

namespace hub {

WorkerPool::WorkerPool(std::size_t ready_threads) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ready_threads; ++i) start_thread(false);
}

WorkerPool::~WorkerPool() {
  std::map<std::thread::id, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    join_ended();
    threads = std::move(threads_);
  }
  wake_.notify_all();
  for (auto& [id, thread] : threads) thread.join();
  // Extra threads that ended meanwhile handed themselves over before leaving.
  std::lock_guard lock(mutex_);
  join_ended();
}

void WorkerPool::start_thread(bool extra) {
  std::thread thread([this, extra] { run(extra); });
  const auto id = thread.get_id();
  threads_.emplace(id, std::move(thread));
}

void WorkerPool::join_ended() {
  for (auto& thread : ended_) thread.join();
  ended_.clear();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    join_ended();
    queue_.push_back(std::move(task));
    // Each thread that is not running a task takes one queued task; with more
    // queued than that, this one would wait, so it gets a thread of its own.
    if (queue_.size() > threads_.size() - running_) start_thread(true);
  }
  wake_.notify_one();
}

bool WorkerPool::busy() const {
  std::lock_guard lock(mutex_);
  return running_ > 0 || !queue_.empty();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::run(bool extra) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;  // the destructor joins this thread
      if (extra) break;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // whatever the task held goes before the pool counts it done
    lock.lock();
    --running_;
  }
  // An extra thread with nothing left to do: hand its handle over to be joined
  // by the next post or by the destructor, and end.
  auto self = threads_.find(std::this_thread::get_id());
  if (self != threads_.end()) {
    ended_.push_back(std::move(self->second));
    threads_.erase(self);
  }
}

}  // namespace hub
