// The canonical text of a JSON value over which release manifests are signed:
// members sorted by UTF-16 code units, numbers in the shortest round-trip form
// that a JavaScript runtime prints, strings escaped as JSON.stringify escapes
// them, and no white space. The page verifies the signature over the same text,
// so both must agree byte for byte.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace devservice {

std::string canonical_json(const nlohmann::json& value);

// A double as JavaScript's Number::toString writes it ("1e+21", "1.5e-7",
// "28077008"; negative zero as "0"). Throws std::invalid_argument for NaN and
// infinities, which JSON cannot carry.
std::string ecmascript_number(double value);

}  // namespace devservice
