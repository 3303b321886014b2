// Telling a running download to stop, from any thread.
#pragma once

#include <atomic>
#include <string_view>

namespace hub {

// The text a stopped download fails with; the page knows it is no error.
inline constexpr std::string_view download_cancelled_message = "Download cancelled";

class CancelFlag {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace hub
