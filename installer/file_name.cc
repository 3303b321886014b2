/*
 * Derives the file name for a downloaded installer from its address, keeping only ASCII letters,
 * digits, "-", "." and "_". When the address yields nothing usable, it builds the name from the
 * release's own fields instead.
 */
#include "installer/file_name.h"

namespace hub {

std::string filter_file_name(std::string_view text) {
  std::string kept;
  // Characters are dropped, not replaced, so "my file(1).exe" becomes "myfile1.exe".
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      kept.push_back(c);
    }
  }
  return kept;
}

std::string file_name_from_url(std::string_view address) {
  std::string_view last = address;
  if (const auto slash = address.rfind('/'); slash != std::string_view::npos) {
    last = address.substr(slash + 1);
  }
  if (const auto query = last.find('?'); query != std::string_view::npos) {
    last = last.substr(0, query);
  }
  return filter_file_name(last);
}

std::string installer_file_name(const ProductRelease& release) {
  std::string name = file_name_from_url(release.url);
  // "." and ".." would name the download folder or its parent, not a file.
  if (name.empty() || name == "." || name == "..") {
    name = filter_file_name(release.product_id + "-" + release.version + "." + release.installer_kind);
  }
  return name;
}

}  // namespace hub
