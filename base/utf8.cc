/*
 * Decodes, checks and repairs UTF-8, all built on utf8_prefix, which measures how much of one
 * sequence is well-formed. decode_utf8 turns a complete prefix into a code point. is_valid_utf8
 * walks the text prefix by prefix. append_lossy_utf8_at copies a complete prefix or writes one
 * U+FFFD for an incomplete one, and lossy_utf8 repeats it until the end. append_utf8 encodes by
 * range only.
 */
#include "base/utf8.h"

namespace hub {
namespace {

// Both bounds are inclusive.
bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed prefix of a sequence starting at `pos` and whether
// it is complete; a lone bad lead byte gives a prefix of 1, incomplete.
struct Prefix {
  std::size_t length;
  bool complete;
};

// Requires pos < text.size(), since it reads text[pos] unchecked.
Prefix utf8_prefix(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  // Narrowing the second-byte range for some lead bytes rejects overlongs (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4) at the second byte.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    need = 2;
  } else if (lead == 0xE0) {
    need = 3, second_low = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    need = 3;
  } else if (lead == 0xED) {
    need = 3, second_high = 0x9F;
  } else if (lead == 0xF0) {
    need = 4, second_low = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    need = 4;
  } else if (lead == 0xF4) {
    need = 4, second_high = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence and count as a one-byte
    // ill-formed part.
    return {1, false};
  }
  std::size_t length = 1;
  // Stopping at the end of the text makes a cut sequence incomplete. For example, E2 82 gives {2,
  // false}, which becomes one replacement.
  while (length < need && pos + length < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos + length]);
    const bool ok = length == 1 ? in(byte, second_low, second_high) : in(byte, 0x80, 0xBF);
    if (!ok) break;
    ++length;
  }
  return {length, length == need};
}

}  // namespace

bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& code_point) {
  if (pos >= text.size()) return false;
  const Prefix prefix = utf8_prefix(text, pos);
  if (!prefix.complete) return false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  char32_t value;
  switch (prefix.length) {
    case 1: value = lead; break;
    case 2: value = lead & 0x1F; break;
    case 3: value = lead & 0x0F; break;
    default: value = lead & 0x07; break;
  }
  for (std::size_t i = 1; i < prefix.length; ++i) {
    // Each continuation byte adds six bits. For E2 82 AC, 0x2 becomes 0x82 and then 0x20AC.
    value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  code_point = value;
  pos += prefix.length;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // ASCII is checked inline to avoid a call for every byte.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Prefix prefix = utf8_prefix(text, pos);
    if (!prefix.complete) return false;
    pos += prefix.length;
  }
  return true;
}

std::size_t append_lossy_utf8_at(std::string& out, std::string_view bytes, std::size_t pos) {
  const Prefix prefix = utf8_prefix(bytes, pos);
  if (prefix.complete) {
    out.append(bytes.substr(pos, prefix.length));
  } else {
    out += "\xEF\xBF\xBD";
  }
  // The prefix length is at least 1, so each caller's loop always advances.
  return pos + prefix.length;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a lower bound, since a one-byte bad part grows to three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) pos = append_lossy_utf8_at(out, bytes, pos);
  return out;
}

}  // namespace hub
