// Making minisign keys and signatures, in minisign's own file formats. Used by
// the development service and the tests; the Hub itself only verifies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/records.h"
#include "updater/minisign.h"

namespace hub::minisign {

struct KeyPair {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium's form: seed then public key
};

// A new key pair with a random key id.
KeyPair generate_key_pair();

// "untrusted comment: minisign public key <ID>\n<base64>\n".
std::string public_key_file(const KeyPair& pair);
// The unencrypted secret key file (as `minisign -G -W` writes it).
std::string secret_key_file(const KeyPair& pair);
// Reads an unencrypted secret key file; refuses encrypted ones.
Outcome<KeyPair> read_secret_key_file(std::string_view text);

// The four-line signature file of `data`: prehashed ("ED") or legacy ("Ed").
std::string sign(const KeyPair& pair, std::string_view data, std::string_view trusted_comment, bool prehashed = true);

}  // namespace hub::minisign
