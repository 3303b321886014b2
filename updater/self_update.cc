/*
 * Joins the feed, download, signature check and install steps into three calls that share one
 * UpdaterConfig. check_for_update and download_update both build their fetch options from the
 * config's extra CA file plus the caller's time-out or a default. install_verified_update parses
 * the configured key and the offer's signature, verifies the archive, and only then calls
 * install_update, so every failure returns before the program file is touched. An empty key stops
 * checking and installing, but not downloading.
 */
#include "updater/self_update.h"

#include "updater/minisign.h"

namespace hub {
namespace {

constexpr const char* not_configured = "Hub updates are not configured in this build (no update key)";

FetchOptions fetch_options(const UpdaterConfig& config, std::optional<std::chrono::milliseconds> timeout,
                           std::chrono::milliseconds fallback) {
  return FetchOptions{config.extra_ca_file, timeout.value_or(fallback)};
}

}  // namespace

Outcome<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config,
                                                     std::optional<std::chrono::milliseconds> timeout) {
  using Result = Outcome<std::optional<UpdateOffer>>;
  if (config.pubkey.empty()) return Result::fail(not_configured);
  auto text = fetch_update_feed(config.endpoint, fetch_options(config, timeout, default_check_timeout));
  if (!text) return Result::fail(text.error);
  // The fetch succeeded but carried no feed body, as on a 204 answer, so the result is no offer
  // rather than an error.
  if (!*text.value) return Result::ok(std::nullopt);
  return parse_update_feed(**text.value, config.platform, config.current_version);
}

Outcome<std::string> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                     std::optional<std::chrono::milliseconds> timeout,
                                     const std::function<void(const DownloadEvent&)>& on_event) {
  return download_update_archive(offer.url, fetch_options(config, timeout, default_download_timeout), on_event);
}

std::optional<std::string> install_verified_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                   std::string_view archive, InstallFiles& files) {
  // Checked before parsing, so an unconfigured build reports that and not a parse error.
  if (config.pubkey.empty()) return not_configured;
  auto key = minisign::parse_public_key(config.pubkey);
  if (!key) return key.error;
  auto signature = minisign::parse_signature(offer.signature);
  if (!signature) return signature.error;
  if (auto error = minisign::verify(*key.value, *signature.value, archive)) return *error;
  return install_update(archive, config.program_path, config.program_name, files);
}

}  // namespace hub
