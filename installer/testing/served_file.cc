/*
 * Serves one in-memory body through httplib, with switches that tests flip between requests: which
 * validators are sent, whether ranges are honoured, a cut after some number of bytes, and a pause
 * that holds the sender until released. All switches and the recorded Range and If-Range pairs
 * share one mutex. `changed_` wakes both the test waiting in `wait_until_paused` and the sender
 * waiting in `send`. Each answer goes through `send`, which limits every write to one piece.
 */
#include "installer/testing/served_file.h"

#include <algorithm>
#include <memory>

namespace hub::testing {
ServedFile::ServedFile(std::string body) { replace(std::move(body)); }

ServedFile::~ServedFile() { release(); }

void ServedFile::replace(std::string body) {
  std::lock_guard lock(mutex_);
  body_ = std::move(body);
  ++version_;
  // Each replacement bumps the version, so the ETag changes even for the same bytes. For example,
  // the second version of a 10-byte body gets "v2-10" in quotes.
  etag_ = "\"v" + std::to_string(version_) + "-" + std::to_string(body_.size()) + "\"";
  // The day number moves with the version, so Last-Modified also changes on replacement, repeating
  // only every 18 versions.
  last_modified_ = "Mon, " + std::to_string(10 + version_ % 18) + " Nov 2025 10:00:00 GMT";
}

void ServedFile::set_validators(Validators validators) {
  std::lock_guard lock(mutex_);
  validators_ = validators;
}

void ServedFile::set_ranges(bool on) {
  std::lock_guard lock(mutex_);
  ranges_ = on;
}

void ServedFile::cut_after(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  cut_after_ = bytes;
}

void ServedFile::pause_after(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(mutex_);
  pause_after_ = bytes;
  // Clearing `released_` keeps an earlier release from letting the new pause through.
  released_ = false;
}

void ServedFile::set_piece_bytes(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  piece_bytes_ = bytes;
}

void ServedFile::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void ServedFile::wait_until_paused() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return paused_; });
}

std::vector<std::pair<std::string, std::string>> ServedFile::range_requests() {
  std::lock_guard lock(mutex_);
  return range_requests_;
}

bool ServedFile::send(httplib::DataSink& sink, std::size_t offset, std::size_t length, std::uint64_t already) {
  // `already`: body bytes of this answer sent before `offset`.
  std::uint64_t allowed = length;
  {
    std::unique_lock lock(mutex_);
    // Each write is at most one piece, so a cut or a pause can fall between pieces.
    allowed = std::min<std::uint64_t>(allowed, piece_bytes_);
    if (cut_after_) {
      // Returning false ends the answer early, which the client sees as a body error.
      if (already >= *cut_after_) return false;
      // For example, with a cut at 1000 and 992 bytes already sent, only 8 more are written.
      allowed = std::min<std::uint64_t>(allowed, *cut_after_ - already);
    }
    if (pause_after_ && already >= *pause_after_) {
      paused_ = true;
      changed_.notify_all();
      // The sender blocks here until `release`. The pause is then cleared, so it happens only once
      // per `pause_after`.
      changed_.wait(lock, [this] { return released_; });
      paused_ = false;
      pause_after_.reset();
    } else if (pause_after_) {
      // Clamping the piece makes the pause start exactly at the `pause_after` byte count.
      allowed = std::min<std::uint64_t>(allowed, *pause_after_ - already);
    }
  }
  if (!sink.write(body_.data() + offset, static_cast<std::size_t>(allowed))) return false;
  sent_ += allowed;
  return true;
}

void ServedFile::mount(httplib::Server& server, const std::string& path) {
  server.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    std::unique_lock lock(mutex_);
    const std::string range = req.get_header_value("Range");
    const std::string if_range = req.get_header_value("If-Range");
    range_requests_.emplace_back(range, if_range);
    if (validators_.etag) res.set_header("ETag", etag_);
    if (validators_.last_modified) res.set_header("Last-Modified", last_modified_);
    // A request without If-Range always holds. Otherwise its value must equal a validator that is
    // currently being sent.
    const bool if_range_holds = if_range.empty() || (validators_.etag && if_range == etag_) ||
                                (validators_.last_modified && if_range == last_modified_);
    if (ranges_) res.set_header("Accept-Ranges", "bytes");
    const std::size_t size = body_.size();
    // The lock is released before the body is streamed, because `send` takes it again for each
    // piece.
    lock.unlock();

    if (range.empty() || (ranges_ && if_range_holds)) {
      // With a length: the server library answers 200, or 206 with
      // Content-Range for a range, and hands over the offsets to send.
      auto first = std::make_shared<std::optional<std::size_t>>();
      res.set_content_provider(size, "application/octet-stream",
                               [this, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The first offset the library asks for is the start of the
                                 // range. `already` therefore counts only bytes of this answer.
                                 // For example, a range from 500 at offset 16 884 gives 16 384.
                                 if (!*first) *first = offset;
                                 return send(sink, offset, length, offset - **first);
                               });
      return;
    }
    // A range asked for but not given: the whole file. Streamed without a
    // length, so that the server library does not cut out the range itself.
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, size](std::size_t offset, httplib::DataSink& sink) {
                                       // The chunked provider is asked again after the last byte,
                                       // and `done` ends the stream there.
                                       if (offset >= size) {
                                         sink.done();
                                         return true;
                                       }
                                       // The whole body starts at offset 0, so the offset itself
                                       // is the number of bytes already sent.
                                       return send(sink, offset, size - offset, offset);
                                     });
  });
}

}  // namespace hub::testing
