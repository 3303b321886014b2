// One installer file served the way file hosts serve them: ETag and
// Last-Modified, byte ranges with If-Range, and faults on demand (a cut after
// some bytes, a pause until released). Counts the body bytes it sends.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hub::testing {

class ServedFile {
 public:
  struct Validators {
    bool etag = true;
    bool last_modified = true;
  };

  explicit ServedFile(std::string body);
  ServedFile(const ServedFile&) = delete;
  ServedFile& operator=(const ServedFile&) = delete;
  ~ServedFile();  // releases a paused answer

  // Answers GET <path>; register before the server starts.
  void mount(httplib::Server& server, const std::string& path);

  // A new version of the file: new bytes, new ETag and Last-Modified.
  void replace(std::string body);
  void set_validators(Validators validators);
  // Off: every request gets the whole file with status 200.
  void set_ranges(bool on);
  // The next answers stop (the connection drops) once this many body bytes
  // of theirs have gone out; none: whole answers.
  void cut_after(std::optional<std::uint64_t> bytes);
  // The next answers wait once this many body bytes of theirs have gone out,
  // until `release`.
  void pause_after(std::optional<std::uint64_t> bytes);
  void release();
  // The most body bytes handed to the server library at a time.
  void set_piece_bytes(std::size_t bytes);
  // Waits until an answer is paused.
  void wait_until_paused();

  const std::string& body() const { return body_; }
  std::uint64_t body_bytes_sent() const { return sent_; }
  int requests() const { return requests_; }
  // The Range and If-Range headers of each request, "" when absent.
  std::vector<std::pair<std::string, std::string>> range_requests();

 private:
  bool send(httplib::DataSink& sink, std::size_t offset, std::size_t length, std::uint64_t already);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string body_;
  std::string etag_;
  std::string last_modified_;
  int version_ = 1;
  Validators validators_;
  bool ranges_ = true;
  std::size_t piece_bytes_ = 16 * 1024;  // what a file host sends at a time
  std::optional<std::uint64_t> cut_after_;
  std::optional<std::uint64_t> pause_after_;
  bool paused_ = false;
  bool released_ = false;
  std::vector<std::pair<std::string, std::string>> range_requests_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> requests_{0};
};

}  // namespace hub::testing
