#include "installer/http_get.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <mutex>
#include <string_view>

#include "base/text.h"

namespace hub {
namespace {

constexpr long max_redirects = 10;
// Larger reads mean fewer trips through the callbacks for big installers.
constexpr long receive_buffer_bytes = 512 * 1024;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  const std::filesystem::path* extra_ca_file = nullptr;
  bool response_seen = false;   // some response (maybe a redirect) has arrived
  bool location_seen = false;   // the current response names a Location
  bool body_started = false;    // the headers of the final response are complete
  bool sink_failed = false;
  bool stalled = false;
  bool cancelled = false;
  const CancelFlag* cancel = nullptr;
  long status = 0;
  ResponseHead head;  // of the current response
  std::string status_failure;
  std::chrono::milliseconds stall_limit{0};
  std::chrono::steady_clock::time_point last_received;
  curl_off_t last_received_count = 0;
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// A header's value without the white space and line end around it.
std::string header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  return std::string(value);
}

// "60 seconds", "1 second", or "1500 milliseconds" for what is no whole second.
std::string describe_limit(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milliseconds";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_received = std::chrono::steady_clock::now();
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.response_seen = true;
    t.location_seen = false;
    t.body_started = false;
    t.head = ResponseHead{};
    return length;
  }
  if (starts_with_no_case(line, "location:")) t.location_seen = true;
  if (starts_with_no_case(line, "content-length:")) t.head.content_length = parse_decimal(header_value(line.substr(15)));
  if (starts_with_no_case(line, "etag:")) t.head.etag = header_value(line.substr(5));
  if (starts_with_no_case(line, "last-modified:")) t.head.last_modified = header_value(line.substr(14));
  if (starts_with_no_case(line, "content-range:")) t.head.content_range = header_value(line.substr(14));
  if (line != "\r\n" && line != "\n") return length;

  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return length;  // an interim answer; the real one follows
  if (t.location_seen && is_followed_redirect(code)) return length;  // followed, or over the limit
  t.body_started = true;
  t.status = code;
  t.head.status = code;
  if (code >= 400 && code <= 599) {
    t.sink->error_status(code);
    t.status_failure = (code < 500 ? "HTTP status client error (" : "HTTP status server error (") +
                       status_text(code) + ")";
    return 0;  // stops the transfer before any of the error body is read
  }
  if (!t.sink->start_response(t.head)) {
    t.sink_failed = true;
    return 0;
  }
  return length;
}

// Called by the client at least about once a second, also while nothing
// arrives; gives up once nothing has arrived for the stall limit.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.body_started && t.sink) t.sink->idle();
  if (t.cancel && t.cancel->cancelled()) {
    t.cancelled = true;
    return 1;
  }
  if (t.stall_limit.count() <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (received != t.last_received_count) {
    t.last_received_count = received;
    t.last_received = now;
  }
  if (now - t.last_received < t.stall_limit) return 0;
  t.stalled = true;
  return 1;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_received = std::chrono::steady_clock::now();
  const std::size_t length = size * count;
  if (t.cancel && t.cancel->cancelled()) {
    t.cancelled = true;
    return 0;
  }
  if (!t.sink->write(data, length)) {
    t.sink_failed = true;
    return 0;
  }
  return length;
}

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, t.extra_ca_file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

std::string effective_url(CURL* easy) {
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  return url ? url : "";
}

// Spaces after the "?" go out as "%20", as they do in the path. Left to the
// URL parser they would become "+", which a server reads as a plus sign, so a
// signed download address would no longer match its signature.
std::string encode_query_spaces(const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  std::string out = url.substr(0, query);
  for (std::size_t i = query; i < url.size(); ++i) {
    if (url[i] == ' ') {
      out += "%20";
    } else {
      out += url[i];
    }
  }
  return out;
}

std::string with_url(const std::string& description, const std::string& url) {
  if (url.empty()) return description;
  return description + " for url (" + url + ")";
}

}  // namespace

std::string status_text(long code) {
  const char* reason = nullptr;
  switch (code) {
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: reason = "<unknown status code>"; break;
  }
  return std::to_string(code) + " " + reason;
}

Outcome<long> http_get(const std::string& url, const HttpGetOptions& options, BodySink& sink) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Parsing first tells an unusable address ("builder error") from a failed
  // request. Spaces and non-ASCII bytes are percent-encoded on the way.
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, encode_query_spaces(url).c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return Outcome<long>::fail("builder error");
  }
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return Outcome<long>::fail("builder error");

  Transfer t;
  t.easy = easy.get();
  t.sink = &sink;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_CURLU, parsed.get());
  // A redirect may not leave https: the installer's bytes would travel in
  // the clear, open to anyone on the way.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (options.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& header : options.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) return Outcome<long>::fail("builder error");
    headers.release();
    headers.reset(grown);
  }
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  t.cancel = options.cancel;
  if (options.stall_limit.count() > 0 || options.cancel) {
    // A server that stops sending would otherwise hold the task for ever, and
    // a cancel must be seen also while nothing arrives.
    t.stall_limit = options.stall_limit;
    t.last_received = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
  if (options.extra_ca_file) {
    t.extra_ca_file = &*options.extra_ca_file;
    // The extra certificates join this handle's store only, never a cached one.
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
  }

  if (options.cancel && options.cancel->cancelled()) return Outcome<long>::fail(std::string(download_cancelled_message));
  const CURLcode code = curl_easy_perform(e);
  if (t.cancelled) return Outcome<long>::fail(std::string(download_cancelled_message));
  if (!t.status_failure.empty()) return Outcome<long>::fail(with_url(t.status_failure, effective_url(e)));
  if (t.sink_failed) return Outcome<long>::fail(sink.error());
  if (t.stalled) {
    return Outcome<long>::fail("Download stalled: no data received for " + describe_limit(t.stall_limit));
  }
  switch (code) {
    case CURLE_OK:
      return Outcome<long>::ok(t.status);
    case CURLE_OPERATION_TIMEDOUT:
      return Outcome<long>::fail(
          with_url("operation timed out after " + std::to_string(options.timeout ? options.timeout->count() : 0) + " ms",
                   effective_url(e)));
    case CURLE_TOO_MANY_REDIRECTS:
      return Outcome<long>::fail(with_url("error following redirect", effective_url(e)));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only https is allowed, so a redirect refused here pointed elsewhere.
      if (t.response_seen) return Outcome<long>::fail(https_required_message);
      return Outcome<long>::fail("builder error");
    case CURLE_URL_MALFORMAT:
      if (t.response_seen) {
        return Outcome<long>::fail(with_url("error following redirect", effective_url(e)));
      }
      return Outcome<long>::fail("builder error");
    default:
      if (t.body_started) {
        return Outcome<long>::fail(with_url("request or response body error", effective_url(e)));
      }
      return Outcome<long>::fail(with_url("error sending request", effective_url(e)));
  }
}

}  // namespace hub
