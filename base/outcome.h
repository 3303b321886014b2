// A value or the human-readable message of why there is none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace hub {

// Commands answer with texts, never codes, so the message is what the user
// eventually sees.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::string error;

  static Outcome ok(T v) { return Outcome{std::move(v), {}}; }
  static Outcome fail(std::string message) { return Outcome{std::nullopt, std::move(message)}; }
  explicit operator bool() const { return value.has_value(); }
};

}  // namespace hub
