#include <sys/socket.h>

#include <openssl/ssl.h>

#include "service_impl.h"

namespace devservice {

void DevService::Impl::serve_installer(const httplib::Request& req, httplib::Response& res,
                                       const ReleaseFile& release) {
  DownloadDrill drill;
  if (std::string name = requested_drill(req); !name.empty()) {
    auto parsed = parse_download_drill(name);
    if (!parsed) return send_error(res, 400, "Unknown download drill '" + name + "'");
    drill = *parsed;
  } else {
    drill = drills.take_download(release.record.at("productId").get<std::string>());
  }
  std::shared_ptr<const std::string> bytes = release.bytes;
  size_t limit = bytes->size();
  size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{0};
  switch (drill) {
    case DownloadDrill::not_found: return send_error(res, 404, "Installer not found");
    case DownloadDrill::server_error: return send_error(res, 500, "The download server failed");
    case DownloadDrill::checksum_mismatch: {
      auto altered = std::make_shared<std::string>(*bytes);
      (*altered)[altered->size() / 2] ^= 0x5A;  // same length, different bytes
      bytes = altered;
      break;
    }
    case DownloadDrill::truncated: limit = bytes->size() / 2; break;
    case DownloadDrill::reset: {
      // Dissolving the association of a connected TCP socket (connect with
      // AF_UNSPEC) sends a reset at once, before any byte of the response.
      if (req.ssl) {
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(SSL_get_fd(req.ssl), &unspecified, sizeof unspecified);
      }
      limit = 0;
      break;
    }
    case DownloadDrill::slow: {
      size_t rate = drills.slow_bytes_per_second();
      chunk = std::max<size_t>(rate / 10, 1);
      pause = std::chrono::milliseconds(100);
      break;
    }
    case DownloadDrill::none: break;
  }
  res.set_content_provider(
      bytes->size(), "application/octet-stream",
      [this, bytes, limit, chunk, pause](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= limit || stopping) return false;  // ends the connection short of the promised length
        size_t n = std::min({length, chunk, limit - offset});
        if (!sink.write(bytes->data() + offset, n)) return false;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return true;
      });
}

void DevService::Impl::installer_by_name(const httplib::Request& req, httplib::Response& res) {
  const ReleaseFile* release = catalogue.release_by_file_name(req.matches[1].str());
  if (!release) return send_error(res, 404, "Installer not found");
  serve_installer(req, res, *release);
}

void DevService::Impl::installer_by_link(const httplib::Request& req, httplib::Response& res) {
  std::string token_hash = sha256_hex(req.matches[1].str());
  std::string file_name = req.matches[2].str();
  {
    std::lock_guard lock(mutex);
    auto it = links.find(token_hash);
    if (it == links.end() || it->second.file_name != file_name)
      return send_error(res, 404, "This download link is not valid");
    if (now() >= it->second.expires)
      return send_error(res, 410, "This download link has expired. Start the download again in Zelvanor Hub.");
  }
  serve_installer(req, res, *catalogue.release_by_file_name(file_name));
}

}  // namespace devservice
