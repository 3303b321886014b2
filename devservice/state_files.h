// Whole-file reads and writes for the service's state folder. Writes go to a
// temporary name first and are renamed into place, so a crash never leaves a
// partial key, certificate or installer under its final name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace devservice {

// The file's bytes, or none when it does not exist. Throws on a read error.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Writes `data` with the permission bits `mode` (0600 for secrets). Throws on error.
void write_file_atomic(const std::filesystem::path& path, const std::string& data, unsigned mode = 0644);

}  // namespace devservice
