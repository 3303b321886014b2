/*
 * Helpers for tests that need scratch folders, whole-file reads and recognisable file contents.
 * None reports a failure except make_temp_dir, which throws; the others answer an empty result
 * instead.
 */
#include "installer/testing/test_files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace hub::testing {
namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder, so the
  // returned text is the new folder's name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string installer_bytes(std::size_t size, char salt) {
  std::string bytes(size, '\0');
  // For i below 2048 the shift term is 0; e.g. i = 1 with salt 0 gives 131, kept modulo 256 by the
  // cast.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + salt) ^ (i >> 11));
  return bytes;
}

}  // namespace hub::testing
