/*
 * Runs an httplib SSL server with the test certificate on a free loopback port, serving from its
 * own thread. `start` binds, begins listening on the thread, and waits until the server is
 * running. The destructor stops the server and joins the thread.
 */
#include "installer/testing/https_server.h"

#include <stdexcept>

namespace hub::testing {

HttpsServer::HttpsServer(const TestPki& pki)
    : server_(pki.cert_file.c_str(), pki.key_file.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("test server: certificate not accepted");
}

HttpsServer::~HttpsServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  // An answer of zero or less means no port could be bound.
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // The thread keeps running the accept loop until `stop` is called from the destructor.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  while (!server_.is_running()) std::this_thread::yield();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace hub::testing
