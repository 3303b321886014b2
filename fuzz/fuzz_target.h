// What every fuzz target shares: the entry point libFuzzer and the seed replay
// call, and the check that stops the run on a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace hub::fuzzing {

// Aborts, so both libFuzzer and the replay report the input as a crash.
inline void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace hub::fuzzing
