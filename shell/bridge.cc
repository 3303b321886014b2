#include "shell/bridge.h"

#include "shell/app_identity.h"

namespace hub {
namespace {

bool is_token(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::uint64_t> callback_id(const nlohmann::json& value) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return std::nullopt;
  return value.get<std::uint64_t>();
}

bool has_origin(std::string_view url, std::string_view origin) {
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
}

}  // namespace

std::optional<PageCall> parse_page_call(std::string_view text) {
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  auto token = message.find("token");
  auto cmd = message.find("cmd");
  auto callback = message.find("callback");
  auto error = message.find("error");
  if (token == message.end() || !token->is_string() || !is_token(token->get_ref<const std::string&>()))
    return std::nullopt;
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  if (callback == message.end() || error == message.end()) return std::nullopt;
  auto ok_id = callback_id(*callback), error_id = callback_id(*error);
  if (!ok_id || !error_id) return std::nullopt;
  PageCall call{token->get<std::string>(), cmd->get<std::string>(), *ok_id, *error_id, nlohmann::json::object()};
  if (auto payload = message.find("payload"); payload != message.end()) call.args = std::move(*payload);
  return call;
}

std::string delivery_script(std::string_view token, std::uint64_t id, std::string_view json_payload) {
  // The token was checked to be hexadecimal and the payload is JSON text, so
  // nothing here can break out of the call.
  std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.__deliver(\"";
  script += token;
  script += "\",";
  script += std::to_string(id);
  script += ",";
  script += json_payload;
  script += ")";
  return script;
}

bool is_app_page(std::string_view page_url, bool dev_server) {
  const std::string origin = std::string(identity::url_scheme) + "://" + std::string(identity::url_host);
  if (has_origin(page_url, origin)) return true;
  if (dev_server) {
    std::string_view dev = identity::dev_server_url;
    dev.remove_suffix(1);  // without the final "/"
    return has_origin(page_url, dev);
  }
  return false;
}

}  // namespace hub
