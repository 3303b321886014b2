// The development catalogue: products and releases read from the data folder,
// with an installer file generated for every release, and the release manifest
// built and signed over them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace devservice {

struct ReleaseFile {
  nlohmann::json record;  // the ProductRelease as published (url, sha256, sizeBytes, sizeLabel filled in)
  std::string file_name;
  std::shared_ptr<const std::string> bytes;
  std::string etag;           // strong: the quoted SHA-256 of the bytes
  std::string last_modified;  // HTTP date of the file in the state folder (kept while its bytes stay the same)
};

struct Catalogue {
  nlohmann::json products = nlohmann::json::array();
  std::vector<ReleaseFile> releases;

  const nlohmann::json* product(std::string_view id) const;
  const ReleaseFile* release_by_file_name(std::string_view file_name) const;
  const ReleaseFile* find_release(std::string_view product_id, std::string_view platform, std::string_view channel,
                                  std::string_view version) const;
};

// A release may set `installerBinaryBytes`, the size of its plug-in binary (the
// installer is a little larger), up to this; the member is not published.
constexpr std::uint64_t max_installer_binary_bytes = 64u * 1024 * 1024;

// Reads and checks the catalogue file. Throws std::runtime_error naming the
// file and the faulty entry.
Catalogue load_catalogue(const std::filesystem::path& file);

// Generates every release's installer, writes it to `dir` when the file there
// differs, and fills in sha256, sizeBytes and sizeLabel.
void prepare_installers(Catalogue& catalogue, const std::filesystem::path& dir);

// Points every release's url at `files_base_url` + "/installers/" + file name.
void publish_at(Catalogue& catalogue, const std::string& files_base_url);

// The manifest document without a signature.
nlohmann::json unsigned_manifest(const Catalogue& catalogue, const std::string& generated_at);

constexpr std::string_view signature_algorithm = "RSASSA-PKCS1-v1_5-SHA256";

// The signing text: the canonical JSON of the manifest without its top-level signature.
std::string manifest_signing_text(const nlohmann::json& manifest);
// Adds `signature` {algorithm, keyId, value} over the manifest's signing text.
nlohmann::json signed_manifest(nlohmann::json manifest, EVP_PKEY* key, const std::string& key_id);

// "26.8 MB", "312 KB": decimal units as people read sizes.
std::string size_label(std::uint64_t bytes);

// The installer of one release: an archive (installer_archive.h) with the
// product's VST3 and AU bundles at the release's version, as the product's
// install target for the release's platform lists them. Deterministic, and
// distinct from release to release.
std::string generate_installer(const nlohmann::json& product, const nlohmann::json& release);

}  // namespace devservice
