// One HTTPS GET with a client built for that one call, streaming the body to a
// sink. Failures come back as the texts the user sees.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "scan/records.h"

namespace hub {

struct HttpGetOptions {
  // Certificates trusted in addition to the operating system's store.
  std::optional<std::filesystem::path> extra_ca_file;
  // Limit for the whole request, body included; none: no time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // Refuse plain HTTP, also in redirects.
  bool https_only = false;
};

class BodySink {
 public:
  virtual ~BodySink() = default;
  // Called once the final response's headers are in, before its body, with
  // the announced length when there is one.
  virtual void begin(std::optional<std::uint64_t> content_length) { (void)content_length; }
  // Takes the next piece of the body; false stops the transfer, and `error`
  // then says why.
  virtual bool write(const char* data, std::size_t size) = 0;
  virtual std::string error() const = 0;
};

// Sends one GET request to `url` with the client's defaults: no time-outs, at
// most 10 redirects, proxies from the standard environment variables, the
// system's trust store (plus `extra_ca_file`). Statuses 400 to 599 fail before
// any of their body reaches the sink. Answers the final status.
//
// Failure texts: "builder error" (the address cannot be used), "error sending
// request", "error following redirect", "request or response body error",
// "operation timed out after <n> ms" (only with a time-out), or
// "HTTP status client error (404 Not Found)" and the like, each followed by
// " for url (<address>)" when the address is known; or the sink's own error.
Outcome<long> http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink);

// "<code> <reason>" with the standard reason phrase of the status code.
std::string status_text(long code);

}  // namespace hub
