// SHA-256 over data that arrives in pieces, and lower-case hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "scan/records.h"

struct evp_md_ctx_st;

namespace hub {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // Ends the computation; the object must not be updated afterwards.
  Digest finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// Takes the first `size` bytes of the open file `fd` into `hash`, reading
// from its start; answers how many there were, fewer when the file is
// shorter, or the failure of a read.
Outcome<std::uint64_t> hash_file_start(Sha256& hash, int fd, std::uint64_t size);

// Two lower-case hexadecimal digits per byte, high half first.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace hub
