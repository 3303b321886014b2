/*
 * Turns the update feed's JSON text into an UpdateOffer, or into none when the offered version is
 * not newer than the running one. Each way a feed can be unusable fails with its own reason, and
 * `is_https_url` is the shared check on addresses.
 */
#include "updater/feed.h"

#include "scan/version.h"

namespace hub {
namespace {

using nlohmann::json;

using Result = Outcome<std::optional<UpdateOffer>>;

// An optional text member: absent and null give none; another type fails.
bool optional_text(const json& object, const char* key, std::optional<std::string>& out) {
  // `out` is left untouched when the member is absent or null.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

bool is_https_url(std::string_view url) {
  if (!url.starts_with("https://") || url.size() == 8) return false;
  // The cast keeps bytes from 0x80 up, such as UTF-8, from reading as negative and being refused;
  // 0x20 and below covers space and the control characters, and 0x7f is DEL.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

Result parse_update_feed(std::string_view text, std::string_view platform, std::string_view current_version) {
  // Parses without throwing; invalid text gives a discarded value instead.
  json feed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (feed.is_discarded()) return Result::fail("the update feed is not valid JSON");
  if (!feed.is_object()) return Result::fail("the update feed is not a JSON object");
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
    return Result::fail("the update feed names no `version`");

  UpdateOffer offer;
  offer.version = version->get<std::string>();
  offer.current_version = std::string(current_version);
  // Versions are compared before anything else is checked, so a feed with nothing newer, such as
  // 0.1.9 while running 0.1.9, needs no notes check and no entry for this platform.
  if (compare_versions(offer.version, current_version) <= 0) return Result::ok(std::nullopt);

  if (!optional_text(feed, "notes", offer.notes)) return Result::fail("the update feed's `notes` is not text");
  if (!optional_text(feed, "pub_date", offer.date)) return Result::fail("the update feed's `pub_date` is not text");
  auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) return Result::fail("the update feed lists no `platforms`");
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || !entry->is_object())
    return Result::fail("the update feed has no entry for " + std::string(platform));
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || !is_https_url(url->get_ref<const std::string&>()))
    return Result::fail("the update feed's entry for " + std::string(platform) + " has no HTTPS `url`");
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return Result::fail("the update feed's entry for " + std::string(platform) + " has no `signature`");
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  // The feed is moved only after `url` and `signature` are copied, because those iterators point
  // into it.
  offer.raw_json = std::move(feed);
  return Result::ok(std::move(offer));
}

}  // namespace hub
