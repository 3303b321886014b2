// One HTTPS GET with a client built for that one call, streaming the body to a
// sink. Failures come back as the texts the user sees.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/cancel_flag.h"
#include "scan/records.h"

namespace hub {

struct HttpGetOptions {
  // Certificates trusted in addition to the operating system's store.
  std::optional<std::filesystem::path> extra_ca_file;
  // How long the transfer may go without receiving anything (connecting
  // included) before it is given up; zero waits for ever.
  std::chrono::milliseconds stall_limit{0};
  // Limit for the whole request, body included; none: no time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // Request headers of the caller's own, each "Name: value".
  std::vector<std::string> headers;
  // When set and raised, the transfer stops within one read or one idle poll
  // of the client (about a second) and fails with `download_cancelled_message`.
  const CancelFlag* cancel = nullptr;
};

// What the final response said about its body, before any of it arrives.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string etag;           // as sent, quotes and any "W/" included; empty when absent
  std::string last_modified;  // empty when absent
  std::string content_range;  // of a partial answer; empty when absent
};

// The refusal of an address, or of a redirect, that is not https.
inline constexpr char https_required_message[] = "Installer downloads require a valid HTTPS URL";

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Takes the next piece of the body; false stops the transfer, and `error`
  // then says why.
  virtual bool write(const char* data, std::size_t size) = 0;
  // Called once the final response's headers are in, before any of its body,
  // with its Content-Length when it has one; false stops the transfer.
  virtual bool start(std::optional<std::uint64_t> content_length) {
    (void)content_length;
    return true;
  }
  // The same moment with the whole head; by default hands on the length.
  virtual bool start_response(const ResponseHead& head) { return start(head.content_length); }
  // Told of a final status from 400 to 599 just before the transfer fails with it.
  virtual void error_status(long code) { (void)code; }
  // Called now and then while the body is arriving, also while nothing comes
  // (about once a second then), on the thread that calls `write`.
  virtual void idle() {}
  virtual std::string error() const = 0;
};

// Sends one GET request to the https address `url`: at most 10 redirects, each
// to https only, proxies from the standard environment variables, the
// system's trust store (plus `extra_ca_file`), no time-out but the stall
// limit. Statuses 400 to 599 fail before any of their body reaches the sink.
// Answers the final status.
//
// Failure texts: "builder error" (the address cannot be used), "error sending
// request", "error following redirect", "request or response body error",
// "operation timed out after <n> ms" (only with a time-out), or
// "HTTP status client error (404 Not Found)" and the like, each followed by
// " for url (<address>)" when the address is known; `https_required_message` for a
// redirect away from https; "Download stalled: no data received for <limit>";
// `download_cancelled_message` when `cancel` was raised; or the sink's own error.
Outcome<long> http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink);

// "<code> <reason>" with the standard reason phrase of the status code.
std::string status_text(long code);

}  // namespace hub
