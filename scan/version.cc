#include "scan/version.h"

#include <algorithm>

namespace hub {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares two digit groups without leading zeros as whole numbers: the longer
// is larger, equal lengths compare as text. No integer type can overflow.
int compare_groups(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int order = x.compare(y);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string without_leading_zeros(std::string_view group) {
  const std::size_t first = group.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(group.substr(first));
}

}  // namespace

std::vector<std::string> version_groups(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && !is_digit(text[pos])) ++pos;
  if (pos == text.size()) return {"0"};
  std::vector<std::string> groups;
  for (;;) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    groups.push_back(without_leading_zeros(text.substr(start, pos - start)));
    // A dot continues the run only when a digit follows it.
    if (pos + 1 < text.size() && text[pos] == '.' && is_digit(text[pos + 1])) {
      ++pos;
      continue;
    }
    return groups;
  }
}

int compare_versions(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const auto left = version_groups(a), right = version_groups(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::string_view x = i < left.size() ? std::string_view(left[i]) : "0";
    const std::string_view y = i < right.size() ? std::string_view(right[i]) : "0";
    if (int order = compare_groups(x, y); order != 0) return order;
  }
  return 0;
}

}  // namespace hub
