// Serves one file over HTTPS on 127.0.0.1 for the download benchmark. Writes
// its own certificate authority to <work-dir>/ca.pem, prints the port, and
// serves "/<file name>" until it is killed.
//   installer_bench_server <file> <work-dir>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "installer/testing/https_server.h"
#include "installer/testing/test_pki.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: installer_bench_server <file> <work-dir>\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const int fd = ::open(file.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror("installer_bench_server");
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED) {
    std::perror("installer_bench_server");
    return 1;
  }
  const char* bytes = static_cast<const char*>(mapped);

  hub::testing::HttpsServer server(hub::testing::make_test_pki(argv[2]));
  server.routes().Get("/" + file.filename().string(), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes + offset, std::min<std::size_t>(length, 1 << 20));
                             });
  });
  server.start();
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  pause();
  return 0;
}
