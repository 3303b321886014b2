#include "scan/records.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace hub {
namespace {

using nlohmann::json;

// How a JSON value is named in a type-mismatch message: its kind and, for
// scalars, the value itself, so the user can find it in what was sent.
std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "list";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
      return "binary data";
    case json::value_t::discarded:
      break;
  }
  return "no value";
}

std::string type_mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

// Looks a member up. Null reads like absent only where the member is
// optional: a required member that is null has the wrong type.
const json* member(const json& object, const char* name, bool null_is_absent) {
  auto it = object.find(name);
  if (it == object.end() || (null_is_absent && it->is_null())) return nullptr;
  return &*it;
}

// Each reader returns an empty text on success, else the message. Members are
// type-checked in declaration order; a required member that is absent is only
// noted, so a wrong type anywhere is reported before any missing member.
class ObjectReader {
 public:
  explicit ObjectReader(const json& object) : object_(object) {}

  void required_text(const char* name, std::string& out) {
    if (!error_.empty()) return;
    const json* value = member(object_, name, /*null_is_absent=*/false);
    if (!value) return note_missing(name);
    if (!value->is_string()) return fail(type_mismatch(*value, "a string"));
    out = value->get<std::string>();
  }

  void optional_text(const char* name, std::optional<std::string>& out) {
    if (!error_.empty()) return;
    const json* value = member(object_, name, /*null_is_absent=*/true);
    if (!value) return;
    if (!value->is_string()) return fail(type_mismatch(*value, "a string"));
    out = value->get<std::string>();
  }

  void required_texts(const char* name, std::vector<std::string>& out) {
    if (!error_.empty()) return;
    const json* value = member(object_, name, /*null_is_absent=*/false);
    if (!value) return note_missing(name);
    if (!value->is_array()) return fail(type_mismatch(*value, "a list"));
    out.reserve(value->size());
    for (const json& item : *value) {
      if (!item.is_string()) return fail(type_mismatch(item, "a string"));
      out.push_back(item.get<std::string>());
    }
  }

  // A required list of records, each read by `read_item`.
  template <class T, class ReadItem>
  void required_records(const char* name, std::vector<T>& out, ReadItem read_item) {
    if (!error_.empty()) return;
    const json* value = member(object_, name, /*null_is_absent=*/false);
    if (!value) return note_missing(name);
    if (!value->is_array()) return fail(type_mismatch(*value, "a list"));
    out.reserve(value->size());
    for (const json& item : *value) {
      Outcome<T> read = read_item(item);
      if (!read) return fail(std::move(read.error));
      out.push_back(std::move(*read.value));
    }
  }

  // The message that ends the reading: a type fault, else the first missing
  // member in declaration order, else nothing.
  std::string finish() const {
    if (!error_.empty()) return error_;
    if (!first_missing_.empty()) return missing_field(first_missing_);
    return {};
  }

 private:
  void fail(std::string message) { error_ = std::move(message); }
  void note_missing(const char* name) {
    if (first_missing_.empty()) first_missing_ = name;
  }

  const json& object_;
  std::string error_;
  std::string first_missing_;
};

Outcome<ProductInstallTarget> read_install_target(const json& value) {
  if (!value.is_object()) return Outcome<ProductInstallTarget>::fail(type_mismatch(value, "an object"));
  ProductInstallTarget target;
  ObjectReader reader(value);
  reader.required_text("platform", target.platform);
  reader.required_text("bundleName", target.bundle_name);
  reader.required_texts("formats", target.formats);
  reader.optional_text("windowsVst3Path", target.windows_vst3_path);
  reader.optional_text("macosVst3Path", target.macos_vst3_path);
  reader.optional_text("macosAuPath", target.macos_au_path);
  if (std::string error = reader.finish(); !error.empty()) {
    return Outcome<ProductInstallTarget>::fail(std::move(error));
  }
  return Outcome<ProductInstallTarget>::ok(std::move(target));
}

nlohmann::ordered_json installed_product_json(const InstalledProduct& product) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["productId"] = product.product_id;
  out["installed"] = product.installed;
  out["version"] = product.version ? nlohmann::ordered_json(*product.version) : nullptr;
  out["path"] = product.path ? nlohmann::ordered_json(*product.path) : nullptr;
  out["format"] = product.format ? nlohmann::ordered_json(*product.format) : nullptr;
  out["problems"] = product.problems;
  return out;
}

// Texts may hold bytes that are not UTF-8 (file names, for one); they are
// written with U+FFFD in their place rather than failing the whole answer.
std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Outcome<Product> read_product(const json& value) {
  if (!value.is_object()) return Outcome<Product>::fail(type_mismatch(value, "an object"));
  Product product;
  ObjectReader reader(value);
  reader.required_text("id", product.id);
  reader.required_records<ProductInstallTarget>("installTargets", product.install_targets,
                                                read_install_target);
  if (std::string error = reader.finish(); !error.empty()) {
    return Outcome<Product>::fail(std::move(error));
  }
  return Outcome<Product>::ok(std::move(product));
}

Outcome<std::vector<Product>> read_products(const json& value) {
  if (!value.is_array()) return Outcome<std::vector<Product>>::fail(type_mismatch(value, "a list"));
  std::vector<Product> products;
  products.reserve(value.size());
  for (const json& item : value) {
    Outcome<Product> product = read_product(item);
    if (!product) return Outcome<std::vector<Product>>::fail(std::move(product.error));
    products.push_back(std::move(*product.value));
  }
  return Outcome<std::vector<Product>>::ok(std::move(products));
}

Outcome<ProductRelease> read_product_release(const json& value) {
  if (!value.is_object()) return Outcome<ProductRelease>::fail(type_mismatch(value, "an object"));
  ProductRelease release;
  ObjectReader reader(value);
  reader.required_text("productId", release.product_id);
  reader.required_text("version", release.version);
  reader.required_text("platform", release.platform);
  reader.required_text("url", release.url);
  reader.required_text("sha256", release.sha256);
  reader.required_text("installerKind", release.installer_kind);
  if (std::string error = reader.finish(); !error.empty()) {
    return Outcome<ProductRelease>::fail(std::move(error));
  }
  // The stated size bounds the download; a value that is no byte count is
  // ignored as before rather than refusing the release.
  if (auto size = value.find("sizeBytes"); size != value.end() && size->is_number_unsigned()) {
    release.size_bytes = size->get<std::uint64_t>();
  }
  return Outcome<ProductRelease>::ok(std::move(release));
}

std::string write_installed_product(const InstalledProduct& product) {
  return compact(installed_product_json(product));
}

std::string write_installed_products(const std::vector<InstalledProduct>& products) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const InstalledProduct& product : products) out.push_back(installed_product_json(product));
  return compact(out);
}

std::string write_download_result(const DownloadResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = result.path;
  out["sha256"] = result.sha256;
  out["sizeBytes"] = result.size_bytes;
  return compact(out);
}

}  // namespace hub
