// Stores and hashes a download's body on a thread of its own, so the thread
// that reads from the network only copies bytes into blocks: neither the disk
// nor the digest costs the transfer any wall time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "installer/sha256.h"
#include "scan/records.h"

namespace hub {

class BodyPipeline {
 public:
  // Stores the next bytes of the body; runs on the pipeline's thread.
  using Store = std::function<Outcome<std::monostate>(const char* data, std::size_t size)>;

  // Before the new bytes, the digest takes in the first `kept_bytes` of the
  // file `kept_fd` (bytes kept from an earlier attempt, not stored again).
  BodyPipeline(Store store, int kept_fd, std::uint64_t kept_bytes);
  ~BodyPipeline();
  BodyPipeline(const BodyPipeline&) = delete;
  BodyPipeline& operator=(const BodyPipeline&) = delete;

  // Copies the bytes in; full blocks go to the pipeline's thread, waiting
  // while too many are queued. False once storing has failed.
  bool add(const char* data, std::size_t size);

  // Hands over the bytes collected so far once `hand_over_interval` has passed
  // since the last hand-over, even when they fill no block.
  void flush_if_due();

  // Hands over the rest and waits until all is stored; then the digest of
  // the kept and new bytes in lower-case hexadecimal, or the storing failure.
  Outcome<std::string> finish();

  // Hands over the rest and waits until all is stored (the digest is of no
  // use then); the storing failure, if any.
  Outcome<std::monostate> drain();

  static constexpr std::size_t block_bytes = 1 << 20;
  // A block that fills slowly still goes to disk this often, so a Hub that is
  // killed loses at most this much of the transfer, not a whole block.
  static constexpr std::chrono::milliseconds hand_over_interval{200};
  static constexpr std::size_t max_queued_blocks = 6;

 private:
  void run(int kept_fd, std::uint64_t kept_bytes);
  void hand_over();
  void close_queue();

  Store store_;
  Sha256 hash_;
  std::vector<char> filling_;
  std::chrono::steady_clock::time_point last_hand_over_ = std::chrono::steady_clock::now();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool closed_ = false;
  bool done_ = false;
  std::string failure_;  // the first storing or reading failure

  std::thread thread_;
};

}  // namespace hub
