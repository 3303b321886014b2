// Minisign signatures, verified with libsodium: the key and signature file
// formats, the signature over the archive (prehashed "ED" with BLAKE2b-512, or
// legacy "Ed" over the whole file), the global signature over the signature
// and its trusted comment, and the key id that ties a signature to a key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scan/records.h"

namespace hub::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the two-line public key file, as the base64
// text of that file (the form the Hub is configured with), or as the file's
// second line alone.
Outcome<PublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the four-line signature file or as the base64
// text of that file (the form the update feed carries).
Outcome<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

// Checks that `signature` was made over `data` by `key`. None when it was;
// otherwise the reason.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Standard base64 (with padding), as minisign writes it.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace hub::minisign
