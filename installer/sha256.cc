/*
 * Wraps an OpenSSL EVP SHA-256 context so a digest can be fed in pieces, turns digests into
 * lower-case hexadecimal, and hashes the leading bytes of an open file. A Sha256 owns its context
 * through a unique_ptr whose deleter frees it, so a move hands the context over. `update` may run
 * any number of times before `finish`, and `sha256_hex` does all three steps for a single buffer.
 */
#include "installer/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "base/os_error.h"

namespace hub {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Only allocation can make these fail; there is no sensible way to go on then.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  return digest;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high four bits come first. For example, byte 0x3c becomes "3" followed by "c".
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return lower_hex(hash.finish());
}

Outcome<std::uint64_t> hash_file_start(Sha256& hash, int fd, std::uint64_t size) {
  // Reads go in blocks of at most 1 MiB. A size of zero gives an empty buffer, skips the loop and
  // answers 0.
  std::vector<char> buffer(std::min<std::uint64_t>(size, 1 << 20));
  std::uint64_t offset = 0;
  while (offset < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    // pread reads at an explicit offset and leaves the descriptor's file position untouched.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Outcome<std::uint64_t>::fail(os_error_text(errno));
    // If the file ends early, the loop stops and answers how many bytes it actually hashed.
    if (n == 0) break;
    hash.update({buffer.data(), static_cast<std::size_t>(n)});
    offset += static_cast<std::uint64_t>(n);
  }
  return Outcome<std::uint64_t>::ok(offset);
}

}  // namespace hub
