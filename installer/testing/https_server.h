// A real HTTPS server on 127.0.0.1 for tests and benchmarks, on a free port,
// serving from its own thread until destroyed.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "installer/testing/test_pki.h"

namespace hub::testing {

class HttpsServer {
 public:
  explicit HttpsServer(const TestPki& pki);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Register routes before `start`.
  httplib::SSLServer& routes() { return server_; }
  void start();

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace hub::testing
