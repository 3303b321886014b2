// The name under which a downloaded installer is stored.
#pragma once

#include <string>
#include <string_view>

#include "scan/records.h"

namespace hub {

// The last "/"-separated part of the address (the query included in the search),
// cut at the first "?", keeping only ASCII letters, digits, "-", "." and "_".
// May be empty.
std::string file_name_from_url(std::string_view address);

// Keeps only the characters allowed in an installer's file name, in order.
std::string filter_file_name(std::string_view text);

// The name to store the release's installer under: the name taken from the
// release's own address, or "<product id>-<version>.<installer kind>" when that
// is empty or would name a folder ("." or "..").
std::string installer_file_name(const ProductRelease& release);

}  // namespace hub
