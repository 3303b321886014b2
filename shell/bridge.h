// The wire format between the injected page script and the host: what a call
// looks like when it arrives, and the script that answers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hub {

// The deepest nesting a call is read to, its envelope included. The page's
// records nest a handful of levels; the bound keeps every later step (copies,
// readers, writers) from recursing as deep as a message may nest.
inline constexpr std::size_t max_call_depth = 64;

struct PageCall {
  std::string token;      // the calling page's random token, echoed in replies
  std::string command;
  std::uint64_t callback = 0;  // page callback for a success
  std::uint64_t error = 0;     // page callback for a failure
  nlohmann::json args;
  // Set for a call that names its callbacks but cannot be carried out as
  // sent: it is answered with this failure, and no command runs.
  std::optional<std::string> refusal;
};

// None for anything that is not a well-formed call: such a message cannot be
// answered, since it names no callback. Text that strict JSON refuses but a
// page can send (an escaped UTF-16 surrogate without its partner, bytes that
// are not UTF-8) is read with U+FFFD in its place, as the web platform does
// when it turns script text into Unicode.
std::optional<PageCall> parse_page_call(std::string_view text);

// The refusal of a call that nests deeper than `max_call_depth`.
std::string too_deep_message(std::string_view command);

// The script that hands `json_payload` (JSON text) to the page's callback `id`.
std::string delivery_script(std::string_view token, std::uint64_t id, std::string_view json_payload);

// True when `page_url` belongs to the application's own origin (or, in a build
// that loads the user interface from the development server, to that server).
bool is_app_page(std::string_view page_url, bool dev_server);

}  // namespace hub
