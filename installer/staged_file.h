// A file that has no name until it is complete and checked. Its bytes go to an
// unnamed file on the file system of the destination folder (or, where that is
// not possible, in the temporary folder), so a download that fails or does not
// match leaves nothing behind under any name. Publishing gives it its final
// name in one step, replacing any file of that name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

#include "scan/records.h"

namespace hub {

class StagedFile {
 public:
  // `destination_dir` need not exist yet: the bytes are staged on the file
  // system of its nearest existing ancestor.
  static Outcome<StagedFile> create(const std::filesystem::path& destination_dir);

  // Stages in `staging_dir` itself; publishing copies when that folder is on
  // another file system than the final name.
  static Outcome<StagedFile> create_in(const std::filesystem::path& staging_dir);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Appends bytes. On failure answers "<description> (os error <number>)".
  Outcome<std::monostate> append(const char* data, std::size_t size);

  // Gives the staged bytes the name `final_path` (its folder must exist),
  // replacing a file of that name. Nothing appears under `final_path` unless
  // all bytes are there; a failure leaves no file behind.
  Outcome<std::monostate> publish(const std::filesystem::path& final_path);

 private:
  explicit StagedFile(int fd, bool linkable) : fd_(fd), linkable_(linkable) {}
  Outcome<std::monostate> publish_by_copy(const std::filesystem::path& final_path);

  int fd_ = -1;
  bool linkable_ = false;  // an unnamed file that can be linked into a folder
};

}  // namespace hub
