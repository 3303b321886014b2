// Reads arbitrary JSON as catalogue records and writes answers holding
// arbitrary bytes, checking that what is written reads back.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scan/records.h"
#include "base/utf8.h"
#include "fuzz/fuzz_target.h"

namespace {

using hub::fuzzing::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Answers: any bytes in a path are written as valid JSON, with U+FFFD in
  // place of what is not UTF-8.
  hub::InstalledProduct answer{"p", true, std::string(bytes), std::string(bytes), "VST3", {std::string(bytes)}};
  // Parsing with exceptions off gives a discarded value instead of throwing, so the check catches
  // invalid output.
  const nlohmann::json written = nlohmann::json::parse(hub::write_installed_product(answer), nullptr, false);
  check(!written.is_discarded());
  // Both the path and the first problem must read back as the lossy UTF-8 form of the raw input
  // bytes.
  check(written["path"] == hub::lossy_utf8(bytes));
  check(written["problems"][0] == hub::lossy_utf8(bytes));

  // Inputs that are not JSON stop here, after only the write round-trip has been checked.
  const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return 0;

  const hub::Outcome<std::vector<hub::Product>> products = hub::read_products(value);
  // Each Outcome must carry exactly one of a value or an error message.
  check(products.value.has_value() != !products.error.empty());
  if (products) {
    std::vector<hub::InstalledProduct> answers;
    for (const hub::Product& product : *products.value) {
      answers.push_back(hub::InstalledProduct{product.id, false, std::nullopt, std::nullopt, std::nullopt, {}});
      for (const hub::ProductInstallTarget& target : product.install_targets) {
        // When several targets have a macOS VST3 path, the last one wins.
        if (target.macos_vst3_path) answers.back().path = target.macos_vst3_path;
      }
    }
    const nlohmann::json list = nlohmann::json::parse(hub::write_installed_products(answers), nullptr, false);
    check(list.is_array() && list.size() == answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      check(list[i]["productId"] == answers[i].product_id);
      // An absent path must be written as JSON null, not omitted or left empty.
      check(answers[i].path ? list[i]["path"] == *answers[i].path : list[i]["path"].is_null());
    }
  }

  const hub::Outcome<hub::ProductRelease> release = hub::read_product_release(value);
  check(release.value.has_value() != !release.error.empty());
  // read_product is only exercised on JSON objects.
  if (value.is_object()) {
    const hub::Outcome<hub::Product> product = hub::read_product(value);
    check(product.value.has_value() != !product.error.empty());
  }
  return 0;
}
