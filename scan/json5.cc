/*
 * Parses one whole JSON5 text into an nlohmann::json value by recursive descent over a
 * string_view. parse_json5 builds a Parser that first checks that the whole text is UTF-8. It then
 * skips space and comments, reads one value, and requires nothing but space and comments after it.
 * Every parse method advances the shared byte position pos_ past what it consumed. Any failure
 * makes the whole parse return no value, never a partial one. Non-ASCII characters are classified
 * by their Unicode general category, and nesting depth is counted through parse_value.
 */
#include "scan/json5.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <utf8proc.h>

#include "base/utf8.h"

namespace hub {
namespace {

using nlohmann::json;

// Unicode general categories come from utf8proc, which follows the Unicode
// version Debian ships it with.
utf8proc_category_t category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

bool is_line_terminator(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029; }

// Besides the fixed ASCII and BOM set, any non-ASCII code point of category Zs counts as space,
// for example U+3000. The category lookup only runs above 0x7F.
bool is_json5_space(char32_t cp) {
  return cp == '\t' || cp == 0x0B || cp == 0x0C || cp == ' ' || cp == 0xA0 || cp == 0xFEFF ||
         is_line_terminator(cp) ||
         (cp > 0x7F && category(cp) == UTF8PROC_CATEGORY_ZS);
}

// ASCII digits are left out here, so a member name cannot begin with one; non-ASCII letters of
// every letter category and letter numbers (Nl) may.
bool is_identifier_start(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// For ASCII only digits are added, so punctuation such as '-' ends an unquoted name.
bool is_identifier_part(char32_t cp) {
  if (is_identifier_start(cp)) return true;
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp == 0x200C || cp == 0x200D) return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Returns -1 for anything but a hex digit, including the '\0' that peek gives past the end, so hex
// reads stop there.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<json> parse_text() {
    if (!is_valid_utf8(text_)) return std::nullopt;
    std::optional<json> value;
    // The final position check refuses anything after the value, so "1 2" fails even though "1"
    // alone parses.
    if (skip_space() && (value = parse_value(0)) && skip_space() && pos_ == text_.size()) return value;
    return std::nullopt;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this yields '\0', which matches no token character, so lookahead comparisons are
  // simply false there.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // The code point at the read position, without moving; 0 at the end.
  char32_t peek_code_point(std::size_t* length = nullptr) const {
    std::size_t pos = pos_;
    char32_t cp = 0;
    if (!decode_utf8(text_, pos, cp)) return 0;
    if (length) *length = pos - pos_;
    return cp;
  }

  // Skips white space and comments; false on a comment left open.
  bool skip_space() {
    while (!at_end()) {
      std::size_t length = 0;
      const char32_t cp = peek_code_point(&length);
      if (is_json5_space(cp)) {
        pos_ += length;
      } else if (cp == '/' && peek(1) == '/') {
        // A line comment stops before its terminator; the next pass of the loop eats the
        // terminator as space.
        pos_ += 2;
        while (!at_end()) {
          const char32_t c = peek_code_point(&length);
          if (is_line_terminator(c)) break;
          pos_ += length;
        }
      } else if (cp == '/' && peek(1) == '*') {
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return false;
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Only the prefix is matched, so in "nullx" the 'x' is left over and refused by the caller,
  // which expects a separator or the end.
  bool consume_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<json> parse_value(unsigned depth) {
    // The top-level value has depth 0 and each container passes depth + 1, so values at depth 1000
    // or deeper are refused.
    if (depth >= json5_max_depth) return std::nullopt;
    switch (peek()) {
      case '{': return parse_object(depth);
      case '[': return parse_array(depth);
      case '"':
      case '\'': {
        std::optional<std::string> text = parse_string();
        if (!text) return std::nullopt;
        return json(std::move(*text));
      }
      case 'n': return consume_word("null") ? std::optional<json>(json(nullptr)) : std::nullopt;
      case 't': return consume_word("true") ? std::optional<json>(json(true)) : std::nullopt;
      case 'f': return consume_word("false") ? std::optional<json>(json(false)) : std::nullopt;
      // Every other first character goes here, including digits, signs, '.', 'I' and 'N'; anything
      // else fails inside parse_number.
      default: return parse_number();
    }
  }

  std::optional<json> parse_object(unsigned depth) {
    ++pos_;  // {
    json object = json::object();
    if (!skip_space()) return std::nullopt;
    // At the end of the text peek gives '\0', not '}', so an unclosed object reaches parse_key and
    // fails there.
    while (peek() != '}') {
      std::optional<std::string> key = parse_key();
      if (!key || !skip_space() || peek() != ':') return std::nullopt;
      ++pos_;
      if (!skip_space()) return std::nullopt;
      std::optional<json> value = parse_value(depth + 1);
      if (!value || !skip_space()) return std::nullopt;
      // A name given twice is overwritten, so the last value counts.
      object[*key] = std::move(*value);
      // After a comma the loop tests for '}' again, which allows "{a:1,}"; "{,}" fails because a
      // comma is no key.
      if (peek() == ',') {
        ++pos_;
        if (!skip_space()) return std::nullopt;
      } else if (peek() != '}') {
        return std::nullopt;
      }
    }
    ++pos_;  // }
    return object;
  }

  std::optional<json> parse_array(unsigned depth) {
    ++pos_;  // [
    json array = json::array();
    if (!skip_space()) return std::nullopt;
    // As in objects, "[1,]" is accepted, while "[,]" fails because parse_number refuses a comma.
    while (peek() != ']') {
      std::optional<json> value = parse_value(depth + 1);
      if (!value || !skip_space()) return std::nullopt;
      array.push_back(std::move(*value));
      if (peek() == ',') {
        ++pos_;
        if (!skip_space()) return std::nullopt;
      } else if (peek() != ']') {
        return std::nullopt;
      }
    }
    ++pos_;  // ]
    return array;
  }

  std::optional<std::string> parse_key() {
    if (peek() == '"' || peek() == '\'') return parse_string();
    std::string name;
    for (bool first = true;; first = false) {
      char32_t cp;
      std::size_t length = 0;
      if (peek() == '\\') {
        // Only \uXXXX, and only for a character the name may hold there.
        if (peek(1) != 'u') return std::nullopt;
        pos_ += 2;
        std::optional<char32_t> escaped = read_hex(4);
        if (!escaped) return std::nullopt;
        cp = *escaped;
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp))) return std::nullopt;
      } else {
        cp = peek_code_point(&length);
        if (at_end() || !(first ? is_identifier_start(cp) : is_identifier_part(cp))) {
          if (first) return std::nullopt;
          // The character that ends the name, normally space or ':', is left for the caller.
          return name;
        }
        pos_ += length;
      }
      append_utf8(name, cp);
    }
  }

  std::optional<char32_t> read_hex(int digits) {
    char32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      const int digit = hex_value(peek());
      if (digit < 0) return std::nullopt;
      // With at most four digits the value stays within 0xFFFF, so it cannot overflow.
      value = value * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return value;
  }

  std::optional<std::string> parse_string() {
    const char quote = peek();
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) return std::nullopt;
      std::size_t length = 0;
      const char32_t cp = peek_code_point(&length);
      // Only the same kind of quote ends the string, so 'a"b' reads as a"b.
      if (cp == static_cast<char32_t>(quote)) {
        ++pos_;
        return out;
      }
      // A raw LF or CR ends in failure, while U+2028 and U+2029 may stand unescaped.
      if (cp == '\n' || cp == '\r') return std::nullopt;
      if (cp != '\\') {
        // Non-escaped characters are copied as their raw bytes, which the upfront check has shown
        // to be UTF-8.
        out.append(text_.substr(pos_, length));
        pos_ += length;
        continue;
      }
      ++pos_;  // backslash
      if (!parse_escape(out)) return std::nullopt;
    }
  }

  // Entered with pos_ just after the backslash. Cases that break share the final step over their
  // one-byte letter; the others move pos_ themselves.
  bool parse_escape(std::string& out) {
    if (at_end()) return false;
    std::size_t length = 0;
    const char32_t cp = peek_code_point(&length);
    switch (cp) {
      case '\r':
        ++pos_;
        // CR LF counts as one line continuation and adds nothing to the string.
        if (peek() == '\n') ++pos_;
        return true;  // line continuation
      case '\n':
      case 0x2028:
      case 0x2029:
        pos_ += length;
        return true;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0':
        // "\0" followed by a digit would read as an octal escape and is refused; a lone "\0" adds
        // a NUL byte.
        if (is_digit(peek(1))) return false;
        out += '\0';
        break;
      case 'x': {
        ++pos_;
        std::optional<char32_t> value = read_hex(2);
        if (!value) return false;
        // The value is appended as UTF-8 of that code point, so "\xE9" gives the two bytes C3 A9,
        // not the single byte E9.
        append_utf8(out, *value);
        return true;
      }
      case 'u': {
        ++pos_;
        std::optional<char32_t> value = read_hex(4);
        if (!value) return false;
        char32_t code_point = *value;
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;  // a lone low surrogate
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          // A high surrogate must be followed by the escaped low one; a lone
          // surrogate has no UTF-8 form.
          if (peek() != '\\' || peek(1) != 'u') return false;
          pos_ += 2;
          std::optional<char32_t> low = read_hex(4);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, code_point);
        return true;
      }
      default:
        if (cp >= '1' && cp <= '9') return false;
        // So "\q" gives "q", and an escaped quote or backslash gives itself.
        out.append(text_.substr(pos_, length));  // any other character stands for itself
        pos_ += length;
        return true;
    }
    ++pos_;
    return true;
  }

  std::optional<json> parse_number() {
    bool negative = false;
    // Only one sign is taken, so "+-1" fails. The sign also applies to Infinity, while a sign
    // before NaN is dropped.
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    if (consume_word("Infinity")) {
      return json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    if (consume_word("NaN")) return json(std::numeric_limits<double>::quiet_NaN());
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      pos_ += 2;
      if (hex_value(peek()) < 0) return std::nullopt;
      double value = 0;
      while (hex_value(peek()) >= 0) value = value * 16 + hex_value(text_[pos_++]);
      return number_value(negative ? -value : value);
    }
    const std::size_t start = pos_;
    bool integral = true;
    std::size_t int_digits = 0;
    // A leading zero takes only itself: in "01" the '1' is left over and the parse fails.
    if (peek() == '0') {
      ++pos_, ++int_digits;
    } else {
      while (is_digit(peek())) ++pos_, ++int_digits;
    }
    std::size_t fraction_digits = 0;
    if (peek() == '.') {
      integral = false;
      ++pos_;
      while (is_digit(peek())) ++pos_, ++fraction_digits;
    }
    // Digits on either side of the point are enough, so ".5" and "5." are numbers, while "." and
    // "-" alone are not.
    if (int_digits == 0 && fraction_digits == 0) return std::nullopt;
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) return std::nullopt;
      while (is_digit(peek())) ++pos_;
    }
    // from_chars does not depend on the locale, which the window may set.
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integral) {
      long long value = 0;
      // Without a point or an exponent the literal is first read as long long. A value beyond its
      // range falls through and becomes a floating value.
      if (std::from_chars(first, last, value).ec == std::errc{}) return json(negative ? -value : value);
    }
    double value = 0;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec == std::errc::result_out_of_range) {
      // Beyond double's range: a negative exponent reads as 0, else infinity.
      const std::string_view literal(first, static_cast<std::size_t>(last - first));
      const std::size_t exponent = literal.find_first_of("eE");
      // An exponent always has a digit after it, so exponent + 1 is in range. For example,
      // "1e-400" gives 0 and "1e400" gives infinity.
      const bool tiny = exponent != std::string_view::npos && literal[exponent + 1] == '-';
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return json(negative ? -value : value);
  }

  static json number_value(double value) {
    // Every integer up to 2^53 is exact in a double, so "0xFF" becomes the integer 255. Larger hex
    // values stay floating.
    if (std::abs(value) <= 9007199254740992.0) return json(static_cast<long long>(value));
    return json(value);
  }

  // This is only a view: the text must outlive the Parser, which parse_json5 ensures by using the
  // Parser within one call.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<json> parse_json5(std::string_view text) { return Parser(text).parse_text(); }

}  // namespace hub
