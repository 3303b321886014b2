// Downloads one installer the way the Hub does and reports the process's peak
// resident memory. Used by scripts/bench.d/download.
//   installer_fetch <url> <sha256> <download-dir> <ca-file>
#include <sys/resource.h>

#include <cstdio>

#include "installer/download.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: installer_fetch <url> <sha256> <download-dir> <ca-file>\n");
    return 2;
  }
  const hub::ProductRelease release{"bench", "1.0.0", std::string(hub::identity::platform), argv[1], argv[2], "pkg"};
  hub::DownloadOptions options;
  options.download_dir = argv[3];
  options.extra_ca_file = argv[4];
  const auto result = hub::download_installer(release, std::nullopt, options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\npeak_rss_kib %ld\n", hub::write_download_result(*result.value).c_str(), usage.ru_maxrss);
  return 0;
}
