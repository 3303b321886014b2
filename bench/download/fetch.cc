// Downloads one installer the way the Hub does, with progress events on, and
// reports the process's peak resident memory and how many events it saw.
// Used by scripts/bench.d/download.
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
  // About what the shell does with each event: one small JSON text.
  long events = 0;
  std::size_t text_bytes = 0;
  hub::DownloadControl control;
  control.on_event = [&](const hub::InstallerDownloadEvent& e) {
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "{\"event\":%d,\"data\":{\"receivedBytes\":%llu,\"totalBytes\":%llu,\"resumedFrom\":%llu}}",
                                static_cast<int>(e.stage), static_cast<unsigned long long>(e.progress.received_bytes),
                                static_cast<unsigned long long>(e.progress.total_bytes.value_or(0)),
                                static_cast<unsigned long long>(e.progress.resumed_from));
    text_bytes += n > 0 ? static_cast<std::size_t>(n) : 0;
    ++events;
  };
  const auto result = hub::download_installer(release, std::nullopt, options, control);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s\npeak_rss_kib %ld\nevents %ld (%zu bytes of text)\n", hub::write_download_result(*result.value).c_str(),
              usage.ru_maxrss, events, text_bytes);
  return 0;
}
