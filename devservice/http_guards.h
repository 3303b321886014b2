// Limits that both of the service's ports apply to every connection: a cap on
// request bodies, time-outs and enough workers that a few slow clients cannot
// stall the rest, answers only to requests addressed to the loopback names,
// and log text that a request cannot forge lines into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <httplib.h>

namespace devservice {

// The most a request body may hold, whether sent with a length or chunked.
constexpr std::size_t max_body_bytes = 64 * 1024;

// Time-outs and workers for one server (call before it starts listening).
void apply_connection_limits(httplib::Server& server);

// Wraps a handler for a route that takes a body: the body is read through the
// route's content reader, at most max_body_bytes (413 otherwise, and the rest
// is never read), a request with neither a length nor chunked encoding has an
// empty body at once, and form fields land in the request's params as usual.
httplib::Server::HandlerWithContentReader with_capped_body(httplib::Server::Handler handler);

// Registers, after every real route, catch-alls for the methods that carry a
// body, so that a body sent to an unknown path is refused without being read.
void refuse_unrouted_bodies(httplib::Server& server);

// Whether a Host header names 127.0.0.1 or localhost (with or without a
// port). Anything else may be a page elsewhere whose name was rebound to the
// loopback address.
bool addressed_to_loopback(std::string_view host_header);

// Checks run first for every request on either port: the Host header and the
// method. Answers the request (and returns true) when it must go no further.
bool refuse_misdirected(const httplib::Request& req, httplib::Response& res);

// The text with control characters and backslashes escaped (\n, \x1b, \\), so
// that a logged request path is always one line that says what was asked.
std::string printable(std::string_view text);

}  // namespace devservice
