// Code point classes used by the JSON5 reader, as sorted inclusive ranges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hub::unicode {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Letters that may open an identifier (categories Lu, Ll, Lt, Lm, Lo, Nl).
extern const CodePointRange kIdentifierStartRanges[];
extern const std::size_t kIdentifierStartRangesCount;
// Further characters allowed inside an identifier (Mn, Mc, Nd, Pc).
extern const CodePointRange kIdentifierPartRanges[];
extern const std::size_t kIdentifierPartRangesCount;
// Space separators (Zs).
extern const CodePointRange kSpaceSeparatorRanges[];
extern const std::size_t kSpaceSeparatorRangesCount;

}  // namespace hub::unicode
