// Small file helpers shared by the installer tests.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace hub::testing {

// A new, empty folder under the temporary folder whose name starts with `prefix`.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The names in `dir`, sorted; none when it cannot be read.
std::set<std::string> entries(const std::filesystem::path& dir);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Bytes that are not all alike, so a partial or shifted write would show;
// another `salt` gives other bytes of the same size.
std::string installer_bytes(std::size_t size, char salt);

}  // namespace hub::testing
