/*
 * Fetches the update feed and the update archive through http_get, with a sink that receives each
 * response body. TextSink gathers the feed up to 1 MiB. ArchiveSink gathers the archive up to
 * max_archive_bytes and turns its reads into Started, Progress and Finished events.
 */
#include "updater/fetch.h"

#include "installer/http_get.h"
#include "updater/feed.h"

namespace hub {
namespace {

// Only the extra CA file and the time-out carry over to the request.
HttpGetOptions http_options(const FetchOptions& options) {
  HttpGetOptions http;
  http.extra_ca_file = options.extra_ca_file;
  http.timeout = options.timeout;
  return http;
}

std::string too_large(std::uint64_t size) {
  return "the update archive is too large (" + std::to_string(size) + " bytes; at most " +
         std::to_string(max_archive_bytes) + ")";
}

class TextSink final : public BodySink {
 public:
  bool write(const char* data, std::size_t size) override {
    // Checked before appending, so the text never grows past 1,048,576 bytes.
    if (text.size() + size > max_feed_bytes) return false;
    text.append(data, size);
    return true;
  }
  std::string error() const override { return "the update feed is too large"; }
  std::string text;

 private:
  static constexpr std::size_t max_feed_bytes = 1024 * 1024;
};

class ArchiveSink final : public BodySink {
 public:
  explicit ArchiveSink(const std::function<void(const DownloadEvent&)>& on_event) : on_event_(on_event) {}

  bool start(std::optional<std::uint64_t> content_length) override {
    // A redirect's answer never gets here: only the final response begins a body.
    announced_ = content_length;
    // An announced length over the limit sends no Started event; the body is accepted for now and
    // refused at its first write, with the announced size in the error.
    if (content_length && *content_length > max_archive_bytes) return true;  // refused at the first write
    on_event_(DownloadEvent{DownloadEvent::Kind::started, content_length, 0});
    started_ = true;
    return true;
  }
  bool write(const char* data, std::size_t size) override {
    if (announced_ && *announced_ > max_archive_bytes) {
      error_ = too_large(*announced_);
      return false;
    }
    // Without an announced length, the running total catches an archive that grows past the limit,
    // naming the size it would have reached.
    if (bytes.size() + size > max_archive_bytes) {
      error_ = too_large(bytes.size() + size);
      return false;
    }
    bytes.append(data, size);
    pending_ += size;
    // Reads are held back until at least 128 KiB has piled up; for example, two 100 KiB reads give
    // one Progress event of 200 KiB.
    if (pending_ >= progress_piece_bytes) flush();
    return true;
  }
  std::string error() const override { return error_; }

  // Sends Started without a length if it was not sent already, then the last smaller piece, then
  // Finished, so the page always sees the full sequence.
  void finish() {
    if (!started_) on_event_(DownloadEvent{DownloadEvent::Kind::started, std::nullopt, 0});
    flush();
    on_event_(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});
  }

  std::string bytes;

 private:
  void flush() {
    if (pending_ == 0) return;
    on_event_(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, pending_});
    pending_ = 0;
  }

  // A reference to the caller's function, which lives for the whole call of
  // download_update_archive.
  const std::function<void(const DownloadEvent&)>& on_event_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t pending_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace

Outcome<std::optional<std::string>> fetch_update_feed(const std::string& url, const FetchOptions& options) {
  using Result = Outcome<std::optional<std::string>>;
  // The address is checked before any request is made.
  if (!is_https_url(url)) return Result::fail("the update feed's address is not an HTTPS address: " + url);
  TextSink sink;
  auto status = http_get(url, http_options(options), sink);
  if (!status) return Result::fail("the update feed could not be fetched: " + status.error);
  // 204 is tested before the general 2xx range, so an empty answer means no update instead of an
  // empty feed.
  if (*status.value == 204) return Result::ok(std::nullopt);
  if (*status.value < 200 || *status.value > 299)
    return Result::fail("the update feed could not be fetched: the server answered " + status_text(*status.value));
  return Result::ok(std::move(sink.text));
}

Outcome<std::string> download_update_archive(const std::string& url, const FetchOptions& options,
                                             const std::function<void(const DownloadEvent&)>& on_event) {
  using Result = Outcome<std::string>;
  if (!is_https_url(url)) return Result::fail("the update archive's address is not an HTTPS address: " + url);
  ArchiveSink sink(on_event);
  auto status = http_get(url, http_options(options), sink);
  if (!status) return Result::fail("the update could not be downloaded: " + status.error);
  if (*status.value < 200 || *status.value > 299)
    return Result::fail("the update could not be downloaded: the server answered " + status_text(*status.value));
  // Finished is sent only after a successful 2xx answer with every byte in.
  sink.finish();
  return Result::ok(std::move(sink.bytes));
}

}  // namespace hub
