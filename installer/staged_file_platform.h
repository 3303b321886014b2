// What StagedFile needs from the operating system beyond plain POSIX: unnamed
// files, naming one, and copying between files inside the kernel. Each
// platform answers these in its own file (staged_file_linux.cc here); where a
// platform has no such facility it says so and StagedFile falls back to a
// named file removed at once, and to a plain copy.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace hub::staging {

// An unnamed file for reading and writing on the file system of `dir`, or -1
// with errno set where the system or that file system has none.
int open_unnamed(const std::filesystem::path& dir);

// Gives the unnamed file `fd` the name `path` (which must not exist). 0, or
// -1 with errno set; EXDEV, ENOENT, EPERM and EOPNOTSUPP mean the bytes must
// be copied instead.
int link_unnamed(int fd, const std::filesystem::path& path);

enum class KernelCopy { done, unsupported, failed };
// Copies `from` (from `offset`, which advances) to the end of `to` without the
// bytes passing through this process. `unsupported`: the caller copies the
// rest itself from `offset`; `failed`: errno tells why.
KernelCopy copy_in_kernel(int from, int to, off_t& offset);

}  // namespace hub::staging
