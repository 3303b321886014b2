// Failure drills: switches that make the service misbehave on purpose, so the
// Hub's handling of a bad manifest or a broken download can be exercised. A
// drill is chosen per request (query parameter `drill` or header
// `X-Dev-Drill`) or set for the following requests through the admin endpoint.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devservice {

enum class ManifestDrill { none, tampered, unsigned_manifest, wrong_key_id, local_source };
enum class DownloadDrill { none, slow, not_found, server_error, reset, truncated, checksum_mismatch };

std::optional<ManifestDrill> parse_manifest_drill(std::string_view name);
std::optional<DownloadDrill> parse_download_drill(std::string_view name);
std::string_view drill_name(ManifestDrill drill);
std::string_view drill_name(DownloadDrill drill);

// The drills set through the admin endpoint. Thread-safe.
class DrillBoard {
 public:
  // Applies an admin request body: {"manifest": name, "manifestTimes": n,
  // "download": name, "downloadTimes": n, "downloadProductId": id,
  // "slowBytesPerSecond": n, "throttleBytesPerSecond": n}. Members left out keep their value; "none" clears
  // a drill; a count limits it to the next n matching requests. Answers an
  // error text for a bad body, leaving everything as it was.
  std::optional<std::string> update(const nlohmann::json& body);
  void clear();
  nlohmann::json to_json() const;

  // The drill for the next manifest request, counting it down.
  ManifestDrill take_manifest();
  // The drill for the next download of `product_id`, counting it down.
  DownloadDrill take_download(std::string_view product_id);
  std::size_t slow_bytes_per_second() const;
  // The rate every installer body is held to, whatever the drill; none: full speed.
  std::optional<std::size_t> throttle_bytes_per_second() const;

 private:
  mutable std::mutex mutex_;
  ManifestDrill manifest_ = ManifestDrill::none;
  int manifest_times_ = -1;  // -1: until cleared
  DownloadDrill download_ = DownloadDrill::none;
  int download_times_ = -1;
  std::string download_product_;  // empty: every product
  std::size_t slow_bytes_per_second_ = 64 * 1024;
  std::optional<std::size_t> throttle_bytes_per_second_;
};

}  // namespace devservice
