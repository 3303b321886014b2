/*
 * Small helpers shared by the request handlers. They format a time as a UTC ISO-8601 string, write
 * JSON replies and JSON error replies, and read a request body as a JSON object or pick out a
 * string member. The last helper finds the failure drill a request asks for: the query parameter
 * wins, then the X-Dev-Drill header.
 */
#include <ctime>

#include "service_impl.h"

namespace devservice {

using json = nlohmann::json;

std::string iso_time(time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so bad JSON and valid non-object JSON both get the same 400 reply.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_error(res, 400, "The request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> text_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string requested_drill(const httplib::Request& req) {
  if (req.has_param("drill")) return req.get_param_value("drill");
  return req.get_header_value("X-Dev-Drill");
}

}  // namespace devservice
