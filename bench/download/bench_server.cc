// Serves one file over HTTPS on 127.0.0.1 for the download benchmark, the way
// file hosts do (ETag, Last-Modified, ranges). Writes its own certificate
// authority to <work-dir>/ca.pem, prints the port, and serves "/<file name>"
// until it is killed. Two more routes steer and measure it:
//   GET /admin/cut?after=<n>   the next answers drop after n body bytes (no n: whole answers again)
//   GET /admin/sent            body bytes sent so far, as decimal text
//   installer_bench_server <file> <work-dir>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/testing/https_server.h"
#include "installer/testing/served_file.h"
#include "installer/testing/test_pki.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: installer_bench_server <file> <work-dir>\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::perror("installer_bench_server");
    return 1;
  }
  hub::testing::ServedFile served(std::string(std::istreambuf_iterator<char>(in), {}));
  served.set_piece_bytes(1 << 20);

  hub::testing::HttpsServer server(hub::testing::make_test_pki(argv[2]));
  served.mount(server.routes(), "/" + file.filename().string());
  server.routes().Get("/admin/cut", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string after = req.get_param_value("after");
    served.cut_after(after.empty() ? std::nullopt : std::optional<std::uint64_t>(std::stoull(after)));
    res.set_content("ok\n", "text/plain");
  });
  server.routes().Get("/admin/sent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(served.body_bytes_sent()) + "\n", "text/plain");
  });
  server.start();
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  pause();
  return 0;
}
