// The catalogue and result records that cross the command bridge, with the
// rules by which the native side reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hub {

// A value or the human-readable message of why there is none. Commands answer
// with texts, never codes, so the message is what the user eventually sees.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;

  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(std::string message) { return Outcome{std::nullopt, std::move(message)}; }
  explicit operator bool() const { return value.has_value(); }
};

struct ProductInstallTarget {
  std::string platform;
  std::string bundle_name;
  std::vector<std::string> formats;
  std::optional<std::string> windows_vst3_path;
  std::optional<std::string> macos_vst3_path;
  std::optional<std::string> macos_au_path;
};

struct Product {
  std::string id;
  std::vector<ProductInstallTarget> install_targets;
};

struct ProductRelease {
  std::string product_id;
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;
  std::string installer_kind;
  // `sizeBytes` of the record, when it is a byte count: the download never
  // takes more than this.
  std::optional<std::uint64_t> size_bytes{};
};

struct InstalledProduct {
  std::string product_id;
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::string> format;
  std::vector<std::string> problems;
};

struct DownloadResult {
  std::string path;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// Readers: unknown members are ignored, an optional member that is null reads
// like absent (a required one that is null has the wrong type), a member of the
// wrong type fails with a message naming the value found and the type expected,
// then the first missing required member fails with "missing field `<name>`".
// A fault anywhere in a list fails the whole list.
Outcome<Product> read_product(const nlohmann::json& value);
Outcome<std::vector<Product>> read_products(const nlohmann::json& value);
Outcome<ProductRelease> read_product_release(const nlohmann::json& value);

// Writers: compact JSON, members in declaration order, absent values as null.
std::string write_installed_product(const InstalledProduct& product);
std::string write_installed_products(const std::vector<InstalledProduct>& products);
std::string write_download_result(const DownloadResult& result);

}  // namespace hub
