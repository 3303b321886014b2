/*
 * Streams a download body through a background thread that stores it and hashes it. The caller
 * fills fixed-size blocks with add, and hand_over queues each block. The queue holds at most
 * max_queued_blocks, and hand_over blocks the caller while it is full. The worker first hashes the
 * kept_bytes already on disk at kept_fd, then stores and hashes each queued block in order.
 * Emptied buffers go back through spare_ for reuse. The first error is kept in failure_, and
 * finish must be called after the last add to get the hex hash.
 */
#include "installer/body_pipeline.h"

namespace hub {

BodyPipeline::BodyPipeline(Store store, int kept_fd, std::uint64_t kept_bytes) : store_(std::move(store)) {
  filling_.reserve(block_bytes);
  // The thread starts last, after store_ and filling_ are ready.
  thread_ = std::thread([this, kept_fd, kept_bytes] { run(kept_fd, kept_bytes); });
}

// Closing lets the worker finish any blocks still queued before join returns.
BodyPipeline::~BodyPipeline() {
  close_queue();
  if (thread_.joinable()) thread_.join();
}

bool BodyPipeline::add(const char* data, std::size_t size) {
  while (size > 0) {
    // With 10 bytes of room and 25 bytes arriving, 10 fill the block and it is handed over, then
    // 15 go into the next block.
    const std::size_t room = block_bytes - filling_.size();
    const std::size_t piece = size < room ? size : room;
    filling_.insert(filling_.end(), data, data + piece);
    data += piece;
    size -= piece;
    if (filling_.size() == block_bytes) hand_over();
  }
  flush_if_due();
  std::lock_guard lock(mutex_);
  // Returns false once the worker has failed; later blocks are dropped.
  return failure_.empty();
}

void BodyPipeline::flush_if_due() {
  // Hands over a partial block after hand_over_interval, so a slow download is still stored
  // steadily.
  if (!filling_.empty() && std::chrono::steady_clock::now() - last_hand_over_ >= hand_over_interval) hand_over();
}

void BodyPipeline::hand_over() {
  last_hand_over_ = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  // Waits while the queue is full, unless a failure makes further blocks pointless.
  changed_.wait(lock, [this] { return queued_.size() < max_queued_blocks || !failure_.empty(); });
  if (!failure_.empty()) {
    filling_.clear();
    return;
  }
  queued_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::vector<char>();
    filling_.reserve(block_bytes);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void BodyPipeline::close_queue() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

Outcome<std::monostate> BodyPipeline::drain() {
  if (!filling_.empty()) hand_over();
  close_queue();
  std::unique_lock lock(mutex_);
  // Waits for the worker to empty the queue and exit its loop.
  changed_.wait(lock, [this] { return done_; });
  if (!failure_.empty()) return Outcome<std::monostate>::fail(failure_);
  return Outcome<std::monostate>::ok({});
}

Outcome<std::string> BodyPipeline::finish() {
  auto drained = drain();
  if (!drained) return Outcome<std::string>::fail(drained.error);
  return Outcome<std::string>::ok(lower_hex(hash_.finish()));
}

void BodyPipeline::run(int kept_fd, std::uint64_t kept_bytes) {
  auto fail = [this](std::string message) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = std::move(message);
    changed_.notify_all();
  };
  // The kept bytes are hashed while the network brings the new ones.
  if (kept_bytes > 0) {
    // The kept prefix is hashed before any new block, so the hash covers the whole file in order.
    const auto read = hash_file_start(hash_, kept_fd, kept_bytes);
    if (!read) fail(read.error);
    else if (*read.value < kept_bytes) fail("The kept part of the download is shorter than recorded");
  }
  while (true) {
    std::vector<char> block;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !queued_.empty() || closed_; });
      if (queued_.empty()) break;
      block = std::move(queued_.front());
      queued_.pop_front();
      changed_.notify_all();
      // After a failure, blocks are still dequeued so a waiting producer is released, but they are
      // discarded.
      if (!failure_.empty()) continue;  // nothing more is stored after a failure
    }
    // store_ runs without the lock, so add can keep filling the queue meanwhile.
    auto stored = store_(block.data(), block.size());
    if (!stored) {
      fail(stored.error);
    } else {
      // A block is hashed only after it has been stored successfully.
      hash_.update({block.data(), block.size()});
    }
    block.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
  }
  std::lock_guard lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

}  // namespace hub
