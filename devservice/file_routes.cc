/*
 * Serves installer files over HTTP. Both entry points, lookup by file name and by an expiring
 * download link, lead to serve_installer. That function settles the drill, honours a single byte
 * range when no drill applies, chooses the chunk size and pause, and streams the bytes through a
 * content provider. Requests and body bytes sent are tallied per file under transfers_mutex, and
 * admin_transfers reads or resets those tallies.
 */
#include <regex>

#include <sys/socket.h>

#include <openssl/ssl.h>

#include "service_impl.h"

namespace devservice {
namespace {

using json = nlohmann::json;

struct RangeAnswer {
  // Both flags false means the whole file is answered with 200.
  bool partial = false;        // answer 206 with [first, first + length)
  bool unsatisfiable = false;  // answer 416
  size_t first = 0;
  size_t length = 0;
};

// One byte range ("bytes=a-b", "bytes=a-", "bytes=-n") is honoured; several
// ranges, another unit or a malformed header get the whole file, as does a
// range whose If-Range names other bytes than these (a changed file must not
// be stitched onto an old partial copy).
RangeAnswer requested_range(const httplib::Request& req, const ReleaseFile& release, size_t size) {
  // Each early return of the default answer serves the whole file.
  RangeAnswer answer;
  std::string header = req.get_header_value("Range");
  if (header.empty()) return answer;
  if (req.has_header("If-Range")) {
    std::string validator = req.get_header_value("If-Range");
    if (validator != release.etag && validator != release.last_modified) return answer;
  }
  static const std::regex single(R"(bytes=(\d*)-(\d*))");
  std::smatch m;
  if (!std::regex_match(header, m, single) || (m[1].length() == 0 && m[2].length() == 0)) return answer;
  // At most 18 digits keeps the numbers below the size_t limit, so stoull cannot throw.
  if (m[1].length() > 18 || m[2].length() > 18) return answer;  // beyond any file this service holds
  if (m[1].length() == 0) {  // the last n bytes
    size_t n = std::stoull(m[2].str());
    if (n == 0 || size == 0) return answer.unsatisfiable = true, answer;
    // For a suffix range on a 1000-byte file, "bytes=-200" gives first 800, and "bytes=-5000"
    // gives first 0, which is the whole file sent as 206.
    answer.first = size - std::min(n, size);
  } else {
    answer.first = std::stoull(m[1].str());
    // An end before the start, such as "bytes=500-100", is treated as no range.
    if (m[2].length() > 0 && std::stoull(m[2].str()) < answer.first) return answer;  // malformed: ignored
    if (answer.first >= size) return answer.unsatisfiable = true, answer;
  }
  size_t last = size - 1;
  // An end past the file is clamped. On a 1000-byte file "bytes=100-5000" gives 100..999 with
  // length 900, and "bytes=100-" gives the same result.
  if (m[1].length() > 0 && m[2].length() > 0) last = std::min<size_t>(std::stoull(m[2].str()), size - 1);
  answer.partial = true;
  answer.length = last - answer.first + 1;
  return answer;
}

}  // namespace

void DevService::Impl::serve_installer(const httplib::Request& req, httplib::Response& res,
                                       const ReleaseFile& release) {
  DownloadDrill drill;
  // A drill named in the request wins over the board, and it does not use up the board's count.
  if (std::string name = requested_drill(req); !name.empty()) {
    auto parsed = parse_download_drill(name);
    if (!parsed) return send_error(res, 400, "Unknown download drill '" + name + "'");
    drill = *parsed;
  } else {
    // The board's drill is consumed only when the request names none.
    drill = drills.take_download(release.record.at("productId").get<std::string>());
  }
  std::shared_ptr<const std::string> bytes = release.bytes;
  const size_t size = bytes->size();
  // Every drill below answers about the whole file; the library would cut a
  // range out of those answers on its own, so the range is worked out here.
  const_cast<httplib::Request&>(req).ranges.clear();
  size_t first = 0;
  size_t length = size;
  // Ranges apply only to an undrilled download, so drilled answers always describe the whole file.
  if (drill == DownloadDrill::none) {
    auto range = requested_range(req, release, size);
    if (range.unsatisfiable) {
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return send_error(res, 416, "The requested range lies outside the installer");
    }
    if (range.partial) {
      first = range.first;
      length = range.length;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                                          "/" + std::to_string(size));
    }
  }
  // `limit` is an absolute byte position where sending stops. `first` and `length` describe the
  // answer that the headers promise.
  size_t limit = size;
  size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{0};
  if (auto rate = drills.throttle_bytes_per_second()) {
    // At 100 ms per chunk this approximates the rate. For example, 65536 B/s gives chunks of 6553
    // bytes, or about 65530 B/s.
    chunk = std::max<size_t>(*rate / 10, 1);
    pause = std::chrono::milliseconds(100);
  }
  switch (drill) {
    case DownloadDrill::not_found: return send_error(res, 404, "Installer not found");
    case DownloadDrill::server_error: return send_error(res, 500, "The download server failed");
    case DownloadDrill::checksum_mismatch: {
      auto altered = std::make_shared<std::string>(*bytes);
      (*altered)[altered->size() / 2] ^= 0x5A;  // same length, different bytes
      bytes = altered;
      break;
    }
    // The full length is still promised, so for a 1000-byte file the connection ends after 500
    // bytes.
    case DownloadDrill::truncated: limit = size / 2; break;
    case DownloadDrill::reset: {
      // Dissolving the association of a connected TCP socket (connect with
      // AF_UNSPEC) sends a reset at once, before any byte of the response.
      if (req.ssl) {
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(SSL_get_fd(req.ssl), &unspecified, sizeof unspecified);
      }
      // With limit 0 the provider returns false before writing, so even without TLS no body byte
      // is sent.
      limit = 0;
      break;
    }
    case DownloadDrill::slow: {
      size_t rate = drills.slow_bytes_per_second();
      // This is assigned after the throttle, so the slow drill's rate takes precedence over it.
      chunk = std::max<size_t>(rate / 10, 1);
      pause = std::chrono::milliseconds(100);
      break;
    }
    case DownloadDrill::none: break;
  }
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("ETag", release.etag);
  res.set_header("Last-Modified", release.last_modified);
  // A request is counted once per answer that streams a body, while bytes are counted per chunk
  // actually written, so an interrupted transfer shows fewer bytes.
  count_request(release.file_name);
  res.set_content_provider(
      length, "application/octet-stream",
      [this, bytes, first, limit, chunk, pause, name = release.file_name](size_t offset, size_t want,
                                                                          httplib::DataSink& sink) {
        // `offset` counts from the start of the answer, so adding `first` gives the position in
        // the file.
        size_t at = first + offset;
        if (at >= limit || stopping) return false;  // ends the connection short of the promised length
        size_t n = std::min({want, chunk, limit - at});
        if (!sink.write(bytes->data() + at, n)) return false;
        count_bytes(name, n);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return true;
      });
}

void DevService::Impl::count_request(const std::string& file_name) {
  std::lock_guard lock(transfers_mutex);
  ++transfers[file_name].requests;
}

void DevService::Impl::count_bytes(const std::string& file_name, std::uint64_t bytes) {
  std::lock_guard lock(transfers_mutex);
  transfers[file_name].body_bytes += bytes;
}

void DevService::Impl::admin_transfers(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(transfers_mutex);
  // DELETE resets the tallies first, so its reply shows an empty `files` object.
  if (req.method == "DELETE") transfers.clear();
  json files = json::object();
  for (const auto& [name, t] : transfers) files[name] = {{"bodyBytes", t.body_bytes}, {"requests", t.requests}};
  send_json(res, 200, {{"files", std::move(files)}});
}

void DevService::Impl::installer_by_name(const httplib::Request& req, httplib::Response& res) {
  const ReleaseFile* release = catalogue.release_by_file_name(req.matches[1].str());
  if (!release) return send_error(res, 404, "Installer not found");
  serve_installer(req, res, *release);
}

void DevService::Impl::installer_by_link(const httplib::Request& req, httplib::Response& res) {
  // Links are looked up by the SHA-256 of their token.
  std::string token_hash = sha256_hex(req.matches[1].str());
  std::string file_name = req.matches[2].str();
  {
    std::lock_guard lock(mutex);
    auto it = links.find(token_hash);
    // The file name in the path must also be the one the link was issued for.
    if (it == links.end() || it->second.file_name != file_name)
      return send_error(res, 404, "This download link is not valid");
    // An expired link gets 410 rather than 404, with a message that tells the user how to get a
    // new link.
    if (now() >= it->second.expires)
      return send_error(res, 410, "This download link has expired. Start the download again in Zelvanor Hub.");
  }
  // The lock is released before streaming, so a long download does not hold `mutex`.
  serve_installer(req, res, *catalogue.release_by_file_name(file_name));
}

}  // namespace devservice
