#include "shell/bridge.h"

#include <vector>

#include "shell/app_identity.h"

namespace hub {
namespace {

using nlohmann::json;

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at `at`, or, when there is
// none, minus the length of its longest well-formed beginning (at least 1):
// those bytes then stand for one replacement character.
long utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return -static_cast<long>(i);
    const unsigned char next = byte(at + i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return -static_cast<long>(i);
  }
  return static_cast<long>(length);
}

// The UTF-16 code unit of the "\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON text with U+FFFD in place of every escaped surrogate without its
// partner and every byte sequence that is not UTF-8. Well-formed JSON text
// comes back unchanged.
std::string with_replacement_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const long length = utf8_sequence(text, i);
      if (length > 0) out.append(text.substr(i, static_cast<std::size_t>(length)));
      else out.append(replacement_character);
      i += static_cast<std::size_t>(length > 0 ? length : -length);
      continue;
    }
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    if (auto unit = unicode_escape(text, i); unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      auto partner = unicode_escape(text, i + 6);
      if (is_high_surrogate(*unit) && partner && is_low_surrogate(*partner)) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
      continue;
    }
    // Any other escape: the backslash and the character it escapes.
    out += c;
    ++i;
    if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) out += text[i++];
  }
  return out;
}

// Builds the call's JSON value from the reader's events, to `max_call_depth`
// levels; what nests deeper is read past, not kept, and marks the call.
class DepthLimitedReader {
 public:
  json root;
  bool too_deep = false;

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const std::string&) { return add(json(value)); }
  bool string(std::string& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json(std::move(value))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (skipped_ == 0) key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  json* place(json&& value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& member = parent[key_];
    member = std::move(value);
    return &member;
  }
  bool add(json&& value) {
    if (skipped_ == 0) place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    if (skipped_ > 0 || open_.size() >= max_call_depth) {
      too_deep = true;
      ++skipped_;
    } else {
      open_.push_back(place(std::move(container)));
    }
    return true;
  }
  bool close() {
    if (skipped_ > 0) --skipped_;
    else open_.pop_back();
    return true;
  }

  // The containers being filled, outermost first. A container only grows
  // while none of its children is open, so these stay valid.
  std::vector<json*> open_;
  std::size_t skipped_ = 0;  // levels opened beyond the limit and not yet closed
  std::string key_;
};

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
  DepthLimitedReader reader;
  if (!json::sax_parse(with_replacement_characters(text), &reader)) return std::nullopt;
  json& message = reader.root;
  if (!message.is_object()) return std::nullopt;
  auto token = message.find("token");
  auto cmd = message.find("cmd");
  auto callback = message.find("callback");
  auto error = message.find("error");
  if (token == message.end() || !token->is_string() || !is_token(token->get_ref<const std::string&>()))
    return std::nullopt;
  if (callback == message.end() || error == message.end()) return std::nullopt;
  auto ok_id = callback_id(*callback), error_id = callback_id(*error);
  if (!ok_id || !error_id) return std::nullopt;
  PageCall call{token->get<std::string>(), "", *ok_id, *error_id, json::object(), std::nullopt};
  if (cmd == message.end() || !cmd->is_string()) {
    call.refusal = "a call must name its command as text";
    return call;
  }
  call.command = cmd->get<std::string>();
  if (reader.too_deep) {
    call.refusal = too_deep_message(call.command);
    return call;
  }
  if (auto payload = message.find("payload"); payload != message.end()) call.args = std::move(*payload);
  return call;
}

std::string too_deep_message(std::string_view command) {
  return "command " + std::string(command) + " refused: the call nests deeper than " +
         std::to_string(max_call_depth) + " levels";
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
