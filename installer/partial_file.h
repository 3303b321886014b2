// The bytes of an interrupted download, kept for the next attempt under a
// hidden name beside the installer (".<file name>.partial"), with a small
// record of what they are (".<file name>.partial.json"). Whoever writes them
// holds an exclusive lock on the partial file, so two downloads of one file
// never interleave. A partial file never carries the installer's own name
// until its digest has matched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "scan/records.h"

namespace hub {

// What the kept bytes are part of: the server's validators for them, the
// digest the whole file must have (lower case) and its length when known.
struct ResumeRecord {
  std::string etag;
  std::string last_modified;
  std::string sha256;
  std::optional<std::uint64_t> total_bytes;

  // The value for If-Range: a strong ETag, else Last-Modified; empty when
  // the server gave nothing a range request may be made on.
  std::string if_range() const;
};

std::string write_resume_record(const ResumeRecord& record);
// None for anything that is not a record written by `write_resume_record`.
std::optional<ResumeRecord> read_resume_record(std::string_view text);

struct PartialPaths {
  std::filesystem::path partial;  // <dir>/.<file name>.partial
  std::filesystem::path record;   // <dir>/.<file name>.partial.json
};
PartialPaths partial_paths(const std::filesystem::path& dir, const std::string& file_name);

// The failure of a download that finds another one of the same file running.
std::string download_busy_message(const std::string& file_name);

class PartialFile {
 public:
  // Opens the partial file and takes its lock. `create`: made (empty) when
  // missing; otherwise a missing one answers an empty Outcome value. Fails
  // with `download_busy_message` when another download holds it.
  static Outcome<std::optional<PartialFile>> open(const PartialPaths& paths, const std::string& file_name,
                                                  bool create);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&& other) noexcept;
  ~PartialFile();  // releases the lock; the files stay

  int fd() const { return fd_; }
  std::uint64_t size() const;
  std::optional<ResumeRecord> read_record() const;
  // Written to a temporary name and renamed, so a record is whole or absent.
  Outcome<std::monostate> write_record(const ResumeRecord& record);

  // Drops every byte from `size` on; later appends go there.
  Outcome<std::monostate> truncate(std::uint64_t size);
  Outcome<std::monostate> append(const char* data, std::size_t size);

  // Gives the bytes the name `final_path` (replacing a file of that name)
  // and removes the record. The lock goes with it.
  Outcome<std::monostate> publish(const std::filesystem::path& final_path);
  // Removes the partial file and its record, and releases the lock.
  void remove();

 private:
  PartialFile(int fd, PartialPaths paths) : fd_(fd), paths_(std::move(paths)) {}
  void close();

  int fd_ = -1;
  PartialPaths paths_;
  std::uint64_t end_ = 0;  // where the next append goes
};

}  // namespace hub
