// Reads arbitrary text as a bundle's module description and its Info.plist,
// and checks the JSON5 reader against the JSON reader on plain JSON.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scan/json5.h"
#include "scan/scan.h"
#include "base/text.h"
#include "base/utf8.h"
#include "fuzz/fuzz_target.h"

namespace {

using hub::fuzzing::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<std::string> version = hub::module_info_version(text)) {
    check(!version->empty() && hub::trim_white_space(*version) == *version);
  }
  if (const std::optional<std::string> version = hub::info_plist_version(text)) {
    check(hub::trim_white_space(*version) == *version);
  }

  const std::optional<nlohmann::json> json5 = hub::parse_json5(text);
  // Every JSON text is JSON5 text of the same value (short of the nesting
  // limit, which needs far longer inputs).
  if (size < 2 * hub::json5_max_depth && hub::is_valid_utf8(text) && text.find('\0') == std::string_view::npos) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_discarded()) {
      check(json5.has_value());
      check(*json5 == json);
    }
  }
  return 0;
}
