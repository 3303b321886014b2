#include "http_guards.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace devservice {
namespace {

// Every request is short and local, so a client that pauses this long between
// bytes, or does not take what it asked for, is not worth a worker.
constexpr time_t read_timeout_seconds = 5;
constexpr time_t write_timeout_seconds = 5;
// Enough workers that a handful of stalled connections (and the slow download
// drill) leave plenty for everything else.
constexpr std::size_t worker_count = 32;

void refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  // The unread rest of the body must not be taken for the next request.
  res.set_header("Connection", "close");
  res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

void apply_connection_limits(httplib::Server& server) {
  server.set_read_timeout(read_timeout_seconds, 0);
  server.set_write_timeout(write_timeout_seconds, 0);
  server.set_payload_max_length(max_body_bytes);
  server.new_task_queue = [] { return new httplib::ThreadPool(worker_count); };
}

httplib::Server::HandlerWithContentReader with_capped_body(httplib::Server::Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& read) {
    httplib::Request full = req;
    const bool chunked = req.has_header("Transfer-Encoding");
    const bool sized = req.has_header("Content-Length");
    if (starts_with_ignoring_case(req.get_header_value("Content-Type"), "multipart/"))
      return refuse(res, 415, "Send the body as JSON or as a form");
    if (sized && !chunked) {
      const std::string length = req.get_header_value("Content-Length");
      if (length.empty() || length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)
        return refuse(res, 400, "The request's Content-Length is not a number");
      if (std::stoull(length) > max_body_bytes) return refuse(res, 413, "The request body is too large");
    }
    // Without a length or chunked encoding an HTTP/1.1 request has no body:
    // answer at once instead of waiting for bytes that never come.
    if (sized || chunked) {
      bool too_large = false;
      bool complete = read([&](const char* data, std::size_t n) {
        if (full.body.size() + n > max_body_bytes) {
          too_large = true;
          return false;
        }
        full.body.append(data, n);
        return true;
      });
      if (too_large) return refuse(res, 413, "The request body is too large");
      if (!complete) return refuse(res, 400, "The request body could not be read");
    }
    if (starts_with_ignoring_case(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded"))
      httplib::detail::parse_query_text(full.body, full.params);
    handler(full, res);
  };
}

void refuse_unrouted_bodies(httplib::Server& server) {
  auto not_found = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    refuse(res, 404, "Not found");
  };
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Patch(".*", not_found);
  server.Delete(".*", not_found);
}

bool addressed_to_loopback(std::string_view host) {
  std::string_view name = host;
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    name = host.substr(0, colon);
  }
  if (name == "127.0.0.1") return true;
  return name.size() == 9 && starts_with_ignoring_case(name, "localhost");
}

bool refuse_misdirected(const httplib::Request& req, httplib::Response& res) {
  if (!addressed_to_loopback(req.get_header_value("Host"))) {
    refuse(res, 421, "This service answers only requests addressed to 127.0.0.1 or localhost");
    return true;
  }
  // Methods outside what the routes use would have their body read whole
  // before any route is looked at.
  static const char* const known[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  for (const char* method : known)
    if (req.method == method) return false;
  refuse(res, 405, "Method not allowed");
  return true;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace devservice
