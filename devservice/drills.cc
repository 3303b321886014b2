/*
 * Turns the drill names used on the wire into their enums and back, and keeps the admin-set drills
 * in a mutex-guarded DrillBoard. update checks the whole request body before it takes the lock.
 * Only then does it apply the members that were present, so a rejected body changes nothing.
 * take_manifest and take_download are called once per request. They hand out the current drill and
 * count down its remaining uses, switching it back to none when the count reaches zero.
 */
#include "drills.h"

#include <array>
#include <utility>

namespace devservice {
namespace {

// These names are the exact texts accepted in admin bodies and per-request drills, and the texts
// that to_json reports.
constexpr std::array<std::pair<ManifestDrill, std::string_view>, 5> manifest_names{{
    {ManifestDrill::none, "none"},
    {ManifestDrill::tampered, "tampered"},
    {ManifestDrill::unsigned_manifest, "unsigned"},
    {ManifestDrill::wrong_key_id, "wrong-key-id"},
    {ManifestDrill::local_source, "local-source"},
}};

constexpr std::array<std::pair<DownloadDrill, std::string_view>, 7> download_names{{
    {DownloadDrill::none, "none"},
    {DownloadDrill::slow, "slow"},
    {DownloadDrill::not_found, "404"},
    {DownloadDrill::server_error, "500"},
    {DownloadDrill::reset, "reset"},
    {DownloadDrill::truncated, "truncated"},
    {DownloadDrill::checksum_mismatch, "checksum-mismatch"},
}};

// Searches the table in order and returns nullopt for a name it does not know, so callers can
// reject unknown drills.
template <class Drill, size_t N>
std::optional<Drill> parse(const std::array<std::pair<Drill, std::string_view>, N>& names, std::string_view name) {
  for (const auto& [drill, text] : names)
    if (text == name) return drill;
  return std::nullopt;
}

// Falls back to "none" for a value that is not in the table.
template <class Drill, size_t N>
std::string_view name_of(const std::array<std::pair<Drill, std::string_view>, N>& names, Drill drill) {
  for (const auto& [d, text] : names)
    if (d == drill) return text;
  return "none";
}

// Joins every name with ", " for error messages, for example "none, tampered, unsigned,
// wrong-key-id, local-source".
template <class Drill, size_t N>
std::string known(const std::array<std::pair<Drill, std::string_view>, N>& names) {
  std::string out;
  for (const auto& [d, text] : names) out += (out.empty() ? "" : ", ") + std::string(text);
  return out;
}

// Returns nullopt both when the member is absent and when it is invalid, so callers must check
// `error` to tell the two apart. Null becomes -1, meaning no limit, and accepted counts lie
// between 1 and 1000000.
std::optional<int> read_times(const nlohmann::json& body, const char* member, std::string& error) {
  if (!body.contains(member)) return std::nullopt;
  const auto& v = body[member];
  if (v.is_null()) return -1;
  if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1000000) {
    error = std::string("`") + member + "` must be a whole number from 1 up, or null for no limit";
    return std::nullopt;
  }
  return v.get<int>();
}

}  // namespace

std::optional<ManifestDrill> parse_manifest_drill(std::string_view name) { return parse(manifest_names, name); }
std::optional<DownloadDrill> parse_download_drill(std::string_view name) { return parse(download_names, name); }
std::string_view drill_name(ManifestDrill drill) { return name_of(manifest_names, drill); }
std::string_view drill_name(DownloadDrill drill) { return name_of(download_names, drill); }

std::optional<std::string> DrillBoard::update(const nlohmann::json& body) {
  if (!body.is_object()) return "The drill settings must be a JSON object";
  static constexpr std::array<std::string_view, 7> members{
      "manifest", "manifestTimes", "download", "downloadTimes", "downloadProductId", "slowBytesPerSecond",
      "throttleBytesPerSecond"};
  // Any key outside the seven known settings rejects the whole body before anything else is
  // checked.
  for (auto it = body.begin(); it != body.end(); ++it) {
    bool known_member = false;
    for (auto m : members) known_member = known_member || it.key() == m;
    if (!known_member) return "Unknown drill setting `" + it.key() + "`";
  }
  std::optional<ManifestDrill> manifest;
  std::optional<DownloadDrill> download;
  if (body.contains("manifest")) {
    // A value that is not a string, or a name that is not known, leaves `manifest` empty and so
    // gives the error.
    if (body["manifest"].is_string()) manifest = parse_manifest_drill(body["manifest"].get<std::string>());
    if (!manifest) return "`manifest` must be one of " + known(manifest_names);
  }
  if (body.contains("download")) {
    if (body["download"].is_string()) download = parse_download_drill(body["download"].get<std::string>());
    if (!download) return "`download` must be one of " + known(download_names);
  }
  std::string error;
  auto manifest_times = read_times(body, "manifestTimes", error);
  if (!error.empty()) return error;
  auto download_times = read_times(body, "downloadTimes", error);
  if (!error.empty()) return error;
  std::optional<std::string> product;
  if (body.contains("downloadProductId")) {
    // An explicit null is stored as the empty string, which take_download treats as every product.
    if (body["downloadProductId"].is_null()) product = "";
    else if (body["downloadProductId"].is_string()) product = body["downloadProductId"].get<std::string>();
    else return "`downloadProductId` must be a product id, or null for every product";
  }
  std::optional<std::size_t> rate;
  if (body.contains("slowBytesPerSecond")) {
    const auto& v = body["slowBytesPerSecond"];
    if (!v.is_number_integer() || v.get<long long>() < 1024) return "`slowBytesPerSecond` must be 1024 or more";
    rate = v.get<std::size_t>();
  }
  // The outer optional records whether the member was given at all, and an empty inner value means
  // full speed.
  std::optional<std::optional<std::size_t>> throttle;
  if (body.contains("throttleBytesPerSecond")) {
    const auto& v = body["throttleBytesPerSecond"];
    if (v.is_null()) throttle.emplace();
    else if (v.is_number_integer() && v.get<long long>() >= 1024) throttle = v.get<std::size_t>();
    else return "`throttleBytesPerSecond` must be 1024 or more, or null for full speed";
  }

  // Every check has passed by this point, so the changes below are made together under the lock.
  std::lock_guard lock(mutex_);
  // Choosing a drill makes it last until cleared unless a count comes with it.
  if (manifest) {
    manifest_ = *manifest;
    manifest_times_ = -1;
  }
  // The count is applied after the drill resets it. With {"download":"404","downloadTimes":2} the
  // next two matching downloads get not_found and then the drill reverts to none. A count sent
  // alone re-limits the drill that is already set.
  if (manifest_times) manifest_times_ = *manifest_times;
  if (download) {
    download_ = *download;
    download_times_ = -1;
  }
  if (download_times) download_times_ = *download_times;
  if (product) download_product_ = *product;
  if (rate) slow_bytes_per_second_ = *rate;
  if (throttle) throttle_bytes_per_second_ = *throttle;
  return std::nullopt;
}

// Restores the same values as the member initializers.
void DrillBoard::clear() {
  std::lock_guard lock(mutex_);
  manifest_ = ManifestDrill::none;
  manifest_times_ = -1;
  download_ = DownloadDrill::none;
  download_times_ = -1;
  download_product_.clear();
  slow_bytes_per_second_ = 64 * 1024;
  throttle_bytes_per_second_.reset();
}

nlohmann::json DrillBoard::to_json() const {
  std::lock_guard lock(mutex_);
  // The internal -1, meaning until cleared, is shown as null.
  auto times = [](int t) { return t < 0 ? nlohmann::json(nullptr) : nlohmann::json(t); };
  return {{"manifest", drill_name(manifest_)},
          {"manifestTimes", times(manifest_times_)},
          {"download", drill_name(download_)},
          {"downloadTimes", times(download_times_)},
          {"downloadProductId", download_product_.empty() ? nlohmann::json(nullptr) : nlohmann::json(download_product_)},
          {"slowBytesPerSecond", slow_bytes_per_second_},
          {"throttleBytesPerSecond",
           throttle_bytes_per_second_ ? nlohmann::json(*throttle_bytes_per_second_) : nlohmann::json(nullptr)}};
}

ManifestDrill DrillBoard::take_manifest() {
  std::lock_guard lock(mutex_);
  ManifestDrill drill = manifest_;
  // Only a positive count is decremented. With -1 the drill stays until it is cleared or replaced.
  if (drill != ManifestDrill::none && manifest_times_ > 0 && --manifest_times_ == 0) manifest_ = ManifestDrill::none;
  return drill;
}

DownloadDrill DrillBoard::take_download(std::string_view product_id) {
  std::lock_guard lock(mutex_);
  // Downloads of another product get none and do not use up the count.
  if (download_ == DownloadDrill::none || (!download_product_.empty() && download_product_ != product_id))
    return DownloadDrill::none;
  DownloadDrill drill = download_;
  if (download_times_ > 0 && --download_times_ == 0) download_ = DownloadDrill::none;
  return drill;
}

// This rate is read by the slow download drill.
std::size_t DrillBoard::slow_bytes_per_second() const {
  std::lock_guard lock(mutex_);
  return slow_bytes_per_second_;
}

std::optional<std::size_t> DrillBoard::throttle_bytes_per_second() const {
  std::lock_guard lock(mutex_);
  return throttle_bytes_per_second_;
}

}  // namespace devservice
