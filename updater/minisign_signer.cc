/*
 * Creates minisign key pairs, writes and reads their key files, and signs data in minisign's
 * signature file format using libsodium. The secret key file is read by fixed offsets into a
 * 158-byte block. sign produces the same four lines that parse_signature reads: the signature over
 * the data or its BLAKE2b-512 digest, then a global signature over that signature and the trusted
 * comment.
 */
#include "updater/minisign_signer.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace hub::minisign {
namespace {

// Secret key file layout: algorithm "Ed", KDF algorithm (zero: unencrypted),
// checksum algorithm "B2", KDF salt, ops limit, memory limit, key id, secret
// key, BLAKE2b-256 checksum of algorithm, key id and secret key.
constexpr std::size_t secret_file_bytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;

void init() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
}

std::string bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::array<std::uint8_t, 32> checksum(const KeyPair& pair) {
  // A 32-byte output makes this BLAKE2b-256, taken over the 74 bytes of "Ed", key id and secret
  // key.
  std::string input = "Ed" + bytes(pair.key_id.data(), 8) + bytes(pair.secret_key.data(), 64);
  std::array<std::uint8_t, 32> sum{};
  crypto_generichash(sum.data(), sum.size(), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                     nullptr, 0);
  return sum;
}

}  // namespace

KeyPair generate_key_pair() {
  init();
  KeyPair pair;
  // The key id is random, not derived from the key; it only ties signatures to this pair.
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

std::string public_key_file(const KeyPair& pair) {
  return "untrusted comment: minisign public key " + key_id_text(pair.key_id) + "\n" +
         base64_encode("Ed" + bytes(pair.key_id.data(), 8) + bytes(pair.public_key.data(), 32)) + "\n";
}

std::string secret_key_file(const KeyPair& pair) {
  std::string raw = "Ed";
  raw += std::string(2, '\0');  // no key derivation: the key is stored unencrypted
  raw += "B2";
  // KDF salt, ops limit and memory limit, all zero because nothing is derived.
  raw += std::string(32 + 8 + 8, '\0');
  raw += bytes(pair.key_id.data(), 8);
  raw += bytes(pair.secret_key.data(), 64);
  const auto sum = checksum(pair);
  raw += bytes(sum.data(), sum.size());
  return "untrusted comment: minisign encrypted secret key\n" + base64_encode(raw) + "\n";
}

Outcome<KeyPair> read_secret_key_file(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (!text.starts_with("untrusted comment:") || newline == std::string_view::npos)
    return Outcome<KeyPair>::fail("not a minisign secret key file");
  std::string_view line = text.substr(newline + 1);
  // Only the second line is decoded, cut at its line ending whether "\n" or "\r\n".
  if (std::size_t end = line.find_first_of("\r\n"); end != std::string_view::npos) line = line.substr(0, end);
  auto raw = base64_decode(line);
  if (!raw || raw->size() != secret_file_bytes || raw->compare(0, 2, "Ed") != 0 || raw->compare(4, 2, "B2") != 0)
    return Outcome<KeyPair>::fail("not a minisign secret key file");
  // Bytes 2 and 3 name the KDF; nonzero means the key is encrypted.
  if ((*raw)[2] != '\0' || (*raw)[3] != '\0')
    return Outcome<KeyPair>::fail("the minisign secret key is encrypted; the development service needs an unencrypted one");
  KeyPair pair;
  // Offsets follow the layout: 2+2+2+32+8+8 = 54 for the key id, 62 for the 64-byte secret key,
  // whose last 32 bytes (offset 94) are the public key, and 126 for the checksum.
  std::memcpy(pair.key_id.data(), raw->data() + 54, 8);
  std::memcpy(pair.secret_key.data(), raw->data() + 62, 64);
  std::memcpy(pair.public_key.data(), raw->data() + 62 + 32, 32);
  // minisign leaves the checksum of an unencrypted key as zeros.
  const auto sum = checksum(pair);
  // Either form is accepted; any other value is refused.
  if (raw->compare(126, 32, std::string(32, '\0')) != 0 && raw->compare(126, 32, bytes(sum.data(), sum.size())) != 0)
    return Outcome<KeyPair>::fail("the minisign secret key file is damaged (checksum mismatch)");
  return Outcome<KeyPair>::ok(pair);
}

std::string sign(const KeyPair& pair, std::string_view data, std::string_view trusted_comment, bool prehashed) {
  init();
  std::array<std::uint8_t, 64> signature{};
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest, sizeof digest, pair.secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         pair.secret_key.data());
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, the same
  // input verify rebuilds.
  std::string global_input = bytes(signature.data(), 64) + std::string(trusted_comment);
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), pair.secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" +
         base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes(pair.key_id.data(), 8) + bytes(signature.data(), 64)) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(bytes(global.data(), 64)) + "\n";
}

}  // namespace hub::minisign
