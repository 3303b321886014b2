/*
 * Turns the catalogue file into a Catalogue and builds the signed manifest from it. load_catalogue
 * checks every product and release and gives each release a file name. prepare_installers
 * generates each installer, stores it in the state folder and adds its digest, size, ETag and
 * date. publish_at sets the download urls. unsigned_manifest and signed_manifest then assemble and
 * sign the records. The url and sha256 members appear in a manifest only after the two earlier
 * steps have run. Lookups scan the vectors linearly.
 */
#include "catalogue.h"

#include <sys/stat.h>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <tuple>

#include "canonical_json.h"
#include "crypto.h"
#include "installer_archive.h"
#include "state_files.h"

namespace devservice {
namespace {

// Throws when the member is missing, is not a string, or is an empty string. Otherwise it returns
// a copy of the text.
std::string text_member(const nlohmann::json& object, const char* name, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw std::runtime_error(where + " has no text `" + name + "`");
  return it->get<std::string>();
}

// Only characters that survive the Hub's file-name filter, so the stored file
// keeps the name that the address shows.
std::string file_name_for(const std::string& name, const std::string& version, const std::string& platform,
                          const std::string& kind) {
  // Characters outside the allowed set are dropped, not replaced. For example, name "X Y", version
  // "1.0", platform "mac" and kind "pkg" give "XY-1.0-mac.pkg".
  std::string raw = name + "-" + version + "-" + platform + "." + kind;
  std::string out;
  for (char c : raw)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      out.push_back(c);
  return out;
}

std::string http_date_of_file(const std::filesystem::path& path) {
  struct stat st {};
  // Throws when stat fails, for example when the file is missing.
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read the time of " + path.string());
  std::time_t secs = st.st_mtime;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  // Formats the modification time in UTC, in the fixed form that HTTP dates use.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

const nlohmann::json* Catalogue::product(std::string_view id) const {
  for (const auto& p : products)
    if (p.at("id").get_ref<const std::string&>() == id) return &p;
  return nullptr;
}

const ReleaseFile* Catalogue::release_by_file_name(std::string_view file_name) const {
  for (const auto& r : releases)
    if (r.file_name == file_name) return &r;
  return nullptr;
}

const ReleaseFile* Catalogue::find_release(std::string_view product_id, std::string_view platform,
                                           std::string_view channel, std::string_view version) const {
  for (const auto& r : releases) {
    const auto& rec = r.record;
    // All four members must match exactly. The loader rejects a second release with the same four
    // values, so at most one release can match.
    if (rec.at("productId") == product_id && rec.at("platform") == platform && rec.at("channel") == channel &&
        rec.at("version") == version)
      return &r;
  }
  return nullptr;
}

Catalogue load_catalogue(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) throw std::runtime_error("catalogue file " + file.string() + " does not exist");
  // Parses without exceptions. Malformed text yields a discarded value, which fails the is_object
  // test and produces the message below.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  const std::string where = file.filename().string();
  if (!doc.is_object() || !doc.contains("products") || !doc["products"].is_array() || !doc.contains("releases") ||
      !doc["releases"].is_array())
    throw std::runtime_error(where + " must be a JSON object with the lists `products` and `releases`");

  Catalogue catalogue;
  std::set<std::string> ids;
  for (size_t i = 0; i < doc["products"].size(); ++i) {
    const auto& p = doc["products"][i];
    // Positions in messages are counted from 1.
    std::string at = where + ": product " + std::to_string(i + 1);
    if (!p.is_object()) throw std::runtime_error(at + " is not an object");
    std::string id = text_member(p, "id", at);
    // The name is only checked for presence here; it is read later to build file names and
    // installers.
    text_member(p, "name", at);
    if (!p.contains("installTargets") || !p["installTargets"].is_array())
      throw std::runtime_error(at + " has no list `installTargets`");
    // A repeated id is reported only after the entry's other checks pass.
    if (!ids.insert(id).second) throw std::runtime_error(at + " repeats the id \"" + id + "\"");
    catalogue.products.push_back(p);
  }
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  for (size_t i = 0; i < doc["releases"].size(); ++i) {
    const auto& r = doc["releases"][i];
    std::string at = where + ": release " + std::to_string(i + 1);
    if (!r.is_object()) throw std::runtime_error(at + " is not an object");
    std::string product_id = text_member(r, "productId", at);
    std::string version = text_member(r, "version", at);
    std::string channel = text_member(r, "channel", at);
    std::string platform = text_member(r, "platform", at);
    std::string kind = text_member(r, "installerKind", at);
    // All products are read before any release, so a release may name any listed product, whatever
    // its position in the file.
    if (!ids.count(product_id)) throw std::runtime_error(at + " names the unknown product \"" + product_id + "\"");
    if (!seen.emplace(product_id, platform, channel, version).second)
      throw std::runtime_error(at + " repeats " + product_id + " " + version + " " + platform + " " + channel);
    if (r.contains("installerBinaryBytes")) {
      const auto& n = r["installerBinaryBytes"];
      // Must be an unsigned JSON integer. Negative numbers and floats such as 1024.0 are refused,
      // as are 0 and values above 64 MiB.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 || n.get<std::uint64_t>() > max_installer_binary_bytes)
        throw std::runtime_error(at + ": `installerBinaryBytes` must be a whole number from 1 to " +
                                 std::to_string(max_installer_binary_bytes));
    }
    ReleaseFile file;
    file.record = r;
    // product() cannot return null here, because the id was checked above.
    std::string name = catalogue.product(product_id)->at("name").get<std::string>();
    // A channel other than "stable" is appended to the platform part. Channel "beta" on "mac"
    // gives "mac-beta", while stable leaves "mac" alone.
    file.file_name = file_name_for(name, version, platform + (channel == "stable" ? "" : "-" + channel), kind);
    catalogue.releases.push_back(std::move(file));
  }
  return catalogue;
}

std::string generate_installer(const nlohmann::json& product, const nlohmann::json& release) {
  const std::string name = product.at("name").get<std::string>();
  const std::string version = release.at("version").get<std::string>();
  const std::string platform = release.at("platform").get<std::string>();
  const std::string channel = release.at("channel").get<std::string>();
  std::string bundle_name = name + ".vst3";
  std::vector<std::string> formats{"VST3"};
  // Only the first target whose platform matches is used. Without one, the bundle stays
  // "<name>.vst3" and the formats stay VST3.
  for (const auto& target : product.at("installTargets")) {
    if (target.value("platform", "") != platform) continue;
    bundle_name = target.value("bundleName", bundle_name);
    // A formats array replaces the default: non-string entries are skipped, and an empty array
    // leaves no formats.
    if (target.contains("formats") && target["formats"].is_array()) {
      formats.clear();
      for (const auto& f : target["formats"])
        if (f.is_string()) formats.push_back(f.get<std::string>());
    }
    break;
  }
  BundleSet bundles = bundle_set_for_target(name, bundle_name, formats, version);
  // The seed depends only on the release's identity, so the bytes are the same on every start and
  // differ between releases.
  bundles.binary_seed = name + "\n" + version + "\n" + platform + "\n" + channel;
  // 192 KiB to 704 KiB, so sizes differ and a throttled download takes a while;
  // a catalogue may ask for a larger one (a download that outlasts buffering).
  std::string digest = sha256_raw(bundles.binary_seed);
  // The first three digest bytes form a 24-bit number, least significant byte first. For 0x01,
  // 0x02, 0x03 that number is 197121; modulo 524288 it stays 197121, and adding 196608 gives
  // 393729 bytes.
  bundles.binary_bytes = 192 * 1024 + (static_cast<size_t>(static_cast<unsigned char>(digest[0])) |
                                       static_cast<size_t>(static_cast<unsigned char>(digest[1])) << 8 |
                                       static_cast<size_t>(static_cast<unsigned char>(digest[2])) << 16) %
                                          (512 * 1024);
  // The catalogue value, already checked to lie from 1 to 64 MiB, takes the place of the derived
  // size.
  if (release.contains("installerBinaryBytes")) bundles.binary_bytes = release["installerBinaryBytes"].get<size_t>();
  return build_installer_archive(bundles);
}

void prepare_installers(Catalogue& catalogue, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (auto& release : catalogue.releases) {
    const auto& rec = release.record;
    std::string bytes = generate_installer(*catalogue.product(rec.at("productId").get<std::string>()), rec);
    // Rewritten only when it differs, such as a file left by an older service.
    auto path = dir / release.file_name;
    // A missing file never equals the bytes, so it is written. An unchanged file is left alone,
    // which keeps its modification time and therefore last_modified stable across starts.
    if (read_file(path) != bytes) write_file_atomic(path, bytes, 0644);
    // sha256 must be set before the ETag line below, which reads it.
    release.record["sha256"] = sha256_hex(bytes);
    release.etag = "\"" + release.record["sha256"].get<std::string>() + "\"";
    // Read after the write, so the date belongs to the file now on disk.
    release.last_modified = http_date_of_file(path);
    release.record.erase("installerBinaryBytes");  // a setting of this service, not part of the release
    release.record["sizeBytes"] = bytes.size();
    release.record["sizeLabel"] = size_label(bytes.size());
    // The bytes are moved last, after their size has been taken.
    release.bytes = std::make_shared<const std::string>(std::move(bytes));
  }
}

void publish_at(Catalogue& catalogue, const std::string& files_base_url) {
  // Each call overwrites any url set earlier.
  for (auto& release : catalogue.releases) release.record["url"] = files_base_url + "/installers/" + release.file_name;
}

nlohmann::json unsigned_manifest(const Catalogue& catalogue, const std::string& generated_at) {
  nlohmann::json releases = nlohmann::json::array();
  for (const auto& r : catalogue.releases) releases.push_back(r.record);
  return {{"schemaVersion", 1}, {"generatedAt", generated_at}, {"products", catalogue.products},
          {"releases", std::move(releases)}};
}

std::string manifest_signing_text(const nlohmann::json& manifest) {
  // Works on a copy, so the caller's manifest keeps its signature. Only the top-level `signature`
  // is removed; nested members with that name are signed.
  nlohmann::json copy = manifest;
  copy.erase("signature");
  return canonical_json(copy);
}

nlohmann::json signed_manifest(nlohmann::json manifest, EVP_PKEY* key, const std::string& key_id) {
  // The manifest is taken by value. If it is already signed, it is re-signed over the same text
  // and its old signature is replaced.
  std::string signature = sign_sha256(key, manifest_signing_text(manifest));
  manifest["signature"] = {
      {"algorithm", signature_algorithm}, {"keyId", key_id}, {"value", base64_encode(signature)}};
  return manifest;
}

// Uses decimal thresholds. For example, 26800000 becomes "26.8 MB", 312000 becomes "312 KB" and
// 999 becomes "999 B".
std::string size_label(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else if (bytes >= 1000)
    std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  return buf;
}

}  // namespace devservice
