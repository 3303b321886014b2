// Builds .tar.gz update archives for tests, entry by entry, with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hub::testing {

struct ArchiveEntry {
  ArchiveEntry(std::string path, std::string data = {}, unsigned type = AE_IFREG, std::string link = {},
               bool hard_link = false, unsigned mode = 0755)
      : path(std::move(path)), data(std::move(data)), type(type), link(std::move(link)), hard_link(hard_link), mode(mode) {}
  std::string path;
  std::string data;
  unsigned type;     // AE_IFREG, AE_IFLNK, AE_IFDIR
  std::string link;  // symbolic link target, or hard link name when `hard_link`
  bool hard_link;
  unsigned mode;
};

inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.hard_link) {
      archive_entry_set_hardlink(entry, e.link.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.link.c_str());
    }
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard_link ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && !e.hard_link) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

// Bytes that pass for a program of this machine (an ELF header and a body).
inline std::string fake_program(const std::string& marker) {
  std::string bytes = "\x7f" "ELF\x02\x01\x01";
  bytes += std::string(57, '\0');
  bytes += marker;
  // Bytes that do not compress, so a cut archive is cut inside the program.
  std::uint32_t state = 2463534242u;
  for (int i = 0; i < 100000; ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    bytes.push_back(static_cast<char>(state));
  }
  return bytes;
}

}  // namespace hub::testing
