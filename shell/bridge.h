// The wire format between the injected page script and the host: what a call
// looks like when it arrives, and the script that answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hub {

struct PageCall {
  std::string token;      // the calling page's random token, echoed in replies
  std::string command;
  std::uint64_t callback = 0;  // page callback for a success
  std::uint64_t error = 0;     // page callback for a failure
  nlohmann::json args;
};

// None for anything that is not a well-formed call: such a message cannot be
// answered, since it names no callback.
std::optional<PageCall> parse_page_call(std::string_view text);

// The script that hands `json_payload` (JSON text) to the page's callback `id`.
std::string delivery_script(std::string_view token, std::uint64_t id, std::string_view json_payload);

// True when `page_url` belongs to the application's own origin (or, in a build
// that loads the user interface from the development server, to that server).
bool is_app_page(std::string_view page_url, bool dev_server);

}  // namespace hub
