#include "installer/body_pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/os_error.h"

namespace hub {

BodyPipeline::BodyPipeline(Store store, int kept_fd, std::uint64_t kept_bytes) : store_(std::move(store)) {
  filling_.reserve(block_bytes);
  thread_ = std::thread([this, kept_fd, kept_bytes] { run(kept_fd, kept_bytes); });
}

BodyPipeline::~BodyPipeline() {
  close_queue();
  if (thread_.joinable()) thread_.join();
}

bool BodyPipeline::add(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t room = block_bytes - filling_.size();
    const std::size_t piece = size < room ? size : room;
    filling_.insert(filling_.end(), data, data + piece);
    data += piece;
    size -= piece;
    if (filling_.size() == block_bytes) hand_over();
  }
  flush_if_due();
  std::lock_guard lock(mutex_);
  return failure_.empty();
}

void BodyPipeline::flush_if_due() {
  if (!filling_.empty() && std::chrono::steady_clock::now() - last_hand_over_ >= hand_over_interval) hand_over();
}

void BodyPipeline::hand_over() {
  last_hand_over_ = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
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
    std::vector<char> buffer(block_bytes);
    std::uint64_t offset = 0;
    while (offset < kept_bytes) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kept_bytes - offset));
      const ssize_t n = ::pread(kept_fd, buffer.data(), want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fail(n < 0 ? os_error_text(errno) : "The kept part of the download is shorter than recorded");
        break;
      }
      hash_.update({buffer.data(), static_cast<std::size_t>(n)});
      offset += static_cast<std::uint64_t>(n);
    }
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
      if (!failure_.empty()) continue;  // nothing more is stored after a failure
    }
    auto stored = store_(block.data(), block.size());
    if (!stored) {
      fail(stored.error);
    } else {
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
