/*
 * Parses minisign public key and signature files and checks a signature with libsodium. Keys and
 * signatures arrive either as the file text, whose first line starts with "untrusted comment:", or
 * as that whole text in base64; file_text normalises both, lines_of splits the result, and the
 * fields are decoded from fixed byte offsets. verify first matches key ids, then checks the
 * signature over the data and the global signature over the signature plus trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace hub::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Two algorithm bytes and an 8-byte key id, then a 32-byte key (42 bytes in all) or a 64-byte
// signature (74 bytes).
constexpr std::size_t public_key_bytes = 2 + 8 + 32;
constexpr std::size_t signature_bytes = 2 + 8 + 64;

bool sodium_ready() {
  // sodium_init returns -1 on failure and 0 or 1 otherwise; the static runs it once per process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// The lines of a text file, without their "\n" or "\r\n" endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // E.g. "a\r\nb\n" gives "a" and "b"; a final newline adds no empty line, but empty lines in
    // between are kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file text itself when `text` is one, else the file text that `text`
// encodes in base64.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(untrusted_prefix)) return std::string(text);
  auto decoded = base64_decode(text);
  // A decoded value is accepted only if it too begins with the comment prefix, so a bare key line
  // that decodes cleanly is not taken for a file.
  if (decoded && trim(*decoded).starts_with(untrusted_prefix)) return decoded;
  return std::nullopt;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminating NUL, which strlen drops: 42 bytes allocate 57
  // characters and keep 56.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for every full group of four characters plus slack: 56 characters give 45 bytes, enough
  // for 42. The end check refuses trailing characters that libsodium stopped before.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Bytes in reverse order, high nibble first: bytes 01 02 … 08 print as 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  return out;
}

Outcome<PublicKey> parse_public_key(std::string_view text) {
  const auto bad = [] { return Outcome<PublicKey>::fail("the update key is not a minisign public key"); };
  std::string key_line;
  if (auto file = file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return bad();
    // lines[1] is the base64 key line after the comment line.
    key_line = std::string(trim(lines[1]));
  } else {
    key_line = std::string(trim(text));
  }
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != public_key_bytes || raw->compare(0, 2, "Ed") != 0) return bad();
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return Outcome<PublicKey>::ok(key);
}

Outcome<Signature> parse_signature(std::string_view text) {
  const auto bad = [] { return Outcome<Signature>::fail("the update's signature is not a minisign signature"); };
  auto file = file_text(text);
  if (!file) return bad();
  auto lines = lines_of(*file);
  // lines[0] is the untrusted comment, lines[1] the signature, lines[2] the trusted comment and
  // lines[3] the global signature.
  if (lines.size() < 4 || !lines[2].starts_with(trusted_prefix)) return bad();
  auto raw = base64_decode(trim(lines[1]));
  auto global = base64_decode(trim(lines[3]));
  if (!raw || raw->size() != signature_bytes || !global || global->size() != 64) return bad();
  Signature signature;
  // Length is checked before the algorithm, so a wrong-length value reports a bad format rather
  // than an unknown algorithm.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Outcome<Signature>::fail("the update's signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return Outcome<Signature>::ok(std::move(signature));
}

std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!sodium_ready()) return "the signature check could not start (libsodium failed to initialise)";
  // Ids are compared before any cryptography, so a key mismatch gets its own message.
  if (signature.key_id != key.key_id)
    return "the update is signed with another key (key id " + key_id_text(signature.key_id) + ", expected " +
           key_id_text(key.key_id) + ")";
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified;
  if (signature.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // crypto_generichash_BYTES_MAX is 64, so the signature is checked against the BLAKE2b-512
    // digest instead of the data itself.
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (verified != 0) return std::string("the update's signature does not match the downloaded archive");
  // The trusted comment is signed together with the signature, so it cannot
  // be changed or moved to another signature.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return std::string("the update's signature has an altered trusted comment");
  return std::nullopt;
}

}  // namespace hub::minisign
