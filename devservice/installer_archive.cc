/*
 * Builds the development installer archives, gzip-compressed tar files of VST3 and component
 * bundles whose contents depend only on the bundle set, and unpacks such archives into a plug-in
 * folder. Packer wraps a libarchive writer that appends into a string, and build_installer_archive
 * feeds it folders and files in order. install_archive first reads every entry into memory,
 * checking each path with check_member_path and refusing the whole archive at the first problem.
 * Only then does it write each bundle through write_new_file into a staging folder and rename it
 * over the old bundle. The unique_ptr deleters free the libarchive handles.
 */
#include "installer_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include "crypto.h"

namespace devservice {
namespace {

namespace fs = std::filesystem;

// Deleters so that libarchive writer, reader and entry handles are freed on every return and throw
// path.
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchiveWriter = std::unique_ptr<archive, WriteFree>;
using ArchiveReader = std::unique_ptr<archive, ReadFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// A fixed time for every entry, so the same release always packs to the same bytes.
constexpr time_t entry_time = 1767225600;  // 2026-01-01T00:00:00Z
// Refuses archives that would unpack to more than this, or hold more entries.
constexpr std::size_t max_unpacked_bytes = 256u * 1024 * 1024;
constexpr std::size_t max_entries = 10000;

// Chains SHA-256 digests: each block hashes the previous block plus the seed plus a counter, and
// the blocks are concatenated, then cut to `size`. The same seed and size always give the same
// bytes, and a size of 0 returns an empty string because the loop never runs.
std::string pseudo_random_bytes(const std::string& seed, std::size_t size) {
  std::string out;
  out.reserve(size + 32);
  std::string block = sha256_raw(seed);
  for (std::uint64_t counter = 0; out.size() < size; ++counter) {
    block = sha256_raw(block + seed + std::to_string(counter));
    out += block;
  }
  out.resize(size);
  return out;
}

// The property list names the executable and identifier and carries `version` as both short and
// bundle version; the installed component's version is read from here.
std::string info_plist(const std::string& identifier, const std::string& name, const std::string& version,
                       const std::string& package_type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" + name + "</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>" + name + "</string>\n"
         "\t<key>CFBundlePackageType</key>\n\t<string>" + package_type + "</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n"
         "</dict>\n</plist>\n";
}

// Folds only ASCII A-Z, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Writes a pax-restricted tar through gzip into `out_`. `out_` is declared before `writer_`, so
// the writer is freed first, while the string its callback appends to still exists.
class Packer {
 public:
  // Clearing gzip's timestamp option keeps the build time out of the gzip header; with the fixed
  // entry_time this makes equal bundle sets pack to equal bytes. Any setup failure throws through
  // fail().
  Packer() : writer_(archive_write_new()) {
    if (!writer_ || archive_write_set_format_pax_restricted(writer_.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(writer_.get()) != ARCHIVE_OK ||
        archive_write_set_filter_option(writer_.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
        // No padding after the gzip trailer, which readers would take for its length.
        archive_write_set_bytes_in_last_block(writer_.get(), 1) != ARCHIVE_OK ||
        archive_write_open(writer_.get(), &out_, nullptr, &Packer::append, nullptr) != ARCHIVE_OK)
      fail();
  }

  void folder(const std::string& path) { add(path, AE_IFDIR, 0755, {}); }
  void file(const std::string& path, const std::string& data, int mode = 0644) { add(path, AE_IFREG, mode, data); }

  // Closing flushes the gzip trailer into `out_` before it is moved out, so the Packer must not be
  // used after finish().
  std::string finish() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) fail();
    return std::move(out_);
  }

 private:
  // libarchive's write callback: appending everything and returning the full length tells
  // libarchive the whole buffer was taken.
  static la_ssize_t append(archive*, void* client, const void* buffer, size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  }

  // The header declares data.size() before the data is written, so the two must match; owner names
  // and mtime are fixed so nothing about the building machine enters the archive.
  void add(const std::string& path, unsigned type, int mode, const std::string& data) {
    Entry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry.get(), entry_time, 0);
    archive_entry_set_uname(entry.get(), "zelvanor");
    archive_entry_set_gname(entry.get(), "zelvanor");
    if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK) fail();
    if (!data.empty() && archive_write_data(writer_.get(), data.data(), data.size()) < 0) fail();
  }

  // Throws with libarchive's own message; a null writer means archive_write_new failed.
  [[noreturn]] void fail() {
    throw std::runtime_error(std::string("cannot build an installer archive: ") +
                             (writer_ ? archive_error_string(writer_.get()) : "out of memory"));
  }

  std::string out_;
  ArchiveWriter writer_;
};

// One archive member as read, before anything is written.
struct Member {
  std::string path;  // "VST3/Ostrel.vst3/Contents/Info.plist"
  bool folder = false;
  int mode = 0644;
  std::string data;
};

// Splits a member path into its components, refusing what could leave the
// plug-in folders or land outside a bundle. "./" prefixes and a trailing "/"
// are allowed, as tar writes them.
std::string check_member_path(const std::string& raw, bool folder, std::vector<std::string>& parts) {
  // The loop runs while start <= size so the text after the last '/' is still examined, and empty
  // parts and "." are dropped. Example: "./VST3/A.vst3/" gives parts {"VST3", "A.vst3"}. Any ".."
  // part refuses the entry, wherever it sits.
  if (raw.empty()) return "an entry has no name";
  if (raw.front() == '/') return "the entry " + raw + " has an absolute path";
  parts.clear();
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    if (part == "..") return "the entry " + raw + " leads out of its folder";
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // Returns no error with empty parts; the caller then skips the entry because it has fewer than
  // two parts.
  if (parts.empty()) return {};  // "./" itself
  if (parts[0] != "VST3" && parts[0] != "Components")
    return "the entry " + raw + " is not inside VST3/ or Components/";
  if (parts.size() == 1) return folder ? std::string() : "the entry " + raw + " is not a folder";
  // The bundle name is compared case-insensitively and must be longer than its suffix, so "A.VST3"
  // passes under VST3/ while a bare ".vst3" or "readme.txt" is refused.
  const std::string bundle = lower(parts[1]);
  const std::string suffix = parts[0] == "VST3" ? ".vst3" : ".component";
  if (bundle.size() <= suffix.size() || bundle.compare(bundle.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "the entry " + raw + " is not inside a " + suffix + " bundle";
  // A two-part path is the bundle itself, so it must be a folder; deeper entries may be files or
  // folders.
  if (parts.size() == 2 && !folder) return "the bundle " + raw + " is not a folder";
  return {};
}

// Formats the failure as "<what> <path>: <strerror text>" for UnpackResult::error.
std::string os_error(const std::string& what, const fs::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// Answers an empty string on success or the error text.
std::string write_new_file(const fs::path& path, const std::string& data, int mode) {
  // O_EXCL and O_NOFOLLOW: the staging folder is new, so nothing may be there yet.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0755);
  if (fd < 0) return os_error("cannot create", path, errno);
  std::size_t written = 0;
  // Loops because write may take fewer bytes than asked, and retries when a signal interrupts it
  // before anything is written.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return os_error("cannot write", path, err);
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close is still reported, since a write error may only surface there.
  if (::close(fd) != 0) return os_error("cannot write", path, errno);
  return {};
}

}  // namespace

// Folders are added before their contents, and the VST3 bundle before the component. Flags left
// false skip that bundle, so an archive with neither flag set holds no bundle.
std::string build_installer_archive(const BundleSet& bundles) {
  Packer pack;
  const std::string& stem = bundles.stem;
  const std::string id_stem = lower(stem);
  std::string binary = pseudo_random_bytes(bundles.binary_seed, bundles.binary_bytes);
  if (bundles.vst3) {
    const std::string root = "VST3/" + stem + ".vst3";
    nlohmann::json module_info = {{"Name", bundles.product_name},
                                  {"Version", bundles.version},
                                  {"Factory Info", {{"Vendor", "Zelvanor"}, {"URL", "https://zelvanor.test"}}},
                                  {"Classes", nlohmann::json::array({{{"Name", bundles.product_name},
                                                                      {"Category", "Audio Module Class"},
                                                                      {"Version", bundles.version}}})}};
    pack.folder("VST3/");
    pack.folder(root + "/");
    pack.folder(root + "/Contents/");
    pack.file(root + "/Contents/Info.plist",
              info_plist("test.zelvanor." + id_stem + ".vst3", stem, bundles.version, "BNDL"));
    pack.folder(root + "/Contents/Resources/");
    pack.file(root + "/Contents/Resources/moduleinfo.json", module_info.dump(2) + "\n");
    pack.folder(root + "/Contents/MacOS/");
    pack.file(root + "/Contents/MacOS/" + stem, binary, 0755);
  }
  if (bundles.au) {
    const std::string root = "Components/" + stem + ".component";
    pack.folder("Components/");
    pack.folder(root + "/");
    pack.folder(root + "/Contents/");
    pack.file(root + "/Contents/Info.plist",
              info_plist("test.zelvanor." + id_stem + ".component", stem, bundles.version, "BNDL"));
    pack.folder(root + "/Contents/MacOS/");
    // The component's binary is the first quarter of the VST3 binary, e.g. 1024 of the default
    // 4096 bytes.
    pack.file(root + "/Contents/MacOS/" + stem, binary.substr(0, binary.size() / 4), 0755);
  }
  return pack.finish();
}

// Strips the last suffix from the bundle name, "Ostrel.vst3" giving "Ostrel". A name with no dot,
// or whose only dot comes first, is kept whole. Formats match case-insensitively, and the seed and
// binary size keep their BundleSet defaults.
BundleSet bundle_set_for_target(const std::string& product_name, const std::string& bundle_name,
                                const std::vector<std::string>& formats, const std::string& version) {
  BundleSet set;
  set.product_name = product_name;
  auto dot = bundle_name.rfind('.');
  set.stem = dot == std::string::npos || dot == 0 ? bundle_name : bundle_name.substr(0, dot);
  set.version = version;
  set.vst3 = set.au = false;
  for (const auto& format : formats) {
    if (lower(format) == "vst3") set.vst3 = true;
    if (lower(format) == "au") set.au = true;
  }
  return set;
}

UnpackResult install_archive(std::string_view bytes, const fs::path& plugin_root) {
  UnpackResult result;
  // Every failure clears the installed list and sets the error; the lambda's return value is the
  // function's answer.
  auto fail = [&](std::string message) {
    result.installed.clear();
    result.error = std::move(message);
    return result;
  };

  // First read and check everything; nothing is written for a bad archive.
  ArchiveReader reader(archive_read_new());
  // The reader accepts every compression filter libarchive supports, and both tar and zip, so the
  // path checks below, not the container format, decide what is accepted.
  if (!reader) return fail("out of memory");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("not an installer archive: ") + archive_error_string(reader.get()));
  std::vector<Member> members;
  std::vector<std::string> bundles;  // "VST3/Ostrel.vst3"
  std::size_t unpacked = 0;
  archive_entry* entry = nullptr;
  std::vector<std::string> parts;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return fail(std::string("the archive is damaged: ") + archive_error_string(reader.get()));
    // The entry limit counts only the members kept, not the skipped top-level folders.
    if (members.size() >= max_entries) return fail("the archive holds too many entries");
    Member member;
    member.path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const mode_t type = archive_entry_filetype(entry);
    // A hard link is stored as a regular file, so the type check alone would pass it; the hardlink
    // and symlink fields are checked as well.
    if (type != AE_IFREG && type != AE_IFDIR) return fail("the entry " + member.path + " is a link or a special file");
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return fail("the entry " + member.path + " is a link or a special file");
    member.folder = type == AE_IFDIR;
    // Only the owner-execute bit is kept: any executable entry becomes 0755, anything else 0644.
    member.mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
    if (std::string problem = check_member_path(member.path, member.folder, parts); !problem.empty())
      return fail(problem);
    if (parts.size() < 2) continue;  // VST3/ and Components/ themselves
    std::string joined;
    // Rejoins the parts so that "./" prefixes and trailing slashes vanish and the member's path
    // compares directly with its bundle name; bundles are recorded once, in first-seen order.
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    member.path = joined;
    std::string bundle = parts[0] + "/" + parts[1];
    if (std::find(bundles.begin(), bundles.end(), bundle) == bundles.end()) bundles.push_back(bundle);
    if (!member.folder) {
      la_int64_t size = archive_entry_size(entry);
      // The running total is checked before data is allocated, so a header claiming a huge or
      // negative size is refused without reading its data.
      if (size < 0 || unpacked + static_cast<std::size_t>(size) > max_unpacked_bytes)
        return fail("the archive unpacks to more than 256 MB");
      unpacked += static_cast<std::size_t>(size);
      member.data.resize(static_cast<std::size_t>(size));
      // A single read must return the whole entry; a short read is treated as a damaged archive.
      if (size > 0 && archive_read_data(reader.get(), member.data.data(), member.data.size()) != size)
        return fail(std::string("the archive is damaged: ") + archive_error_string(reader.get()));
    }
    members.push_back(std::move(member));
  }
  if (bundles.empty()) return fail("the archive holds no VST3 or Components bundle");

  // Then each bundle: written whole into a new staging folder beside its
  // final place, and only then put in place of the old one.
  for (const auto& bundle : bundles) {
    const fs::path final_path = plugin_root / bundle;
    const fs::path folder = final_path.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("cannot create " + folder.string() + ": " + error.message());
    // The staging folder is made in the same folder as the final bundle, so the later rename moves
    // within one file system.
    std::string pattern = (folder / ".zelvanor-install-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return fail(os_error("cannot create a folder in", folder, errno));
    const fs::path staging = pattern;
    // After this point each failure also removes the staging folder; `error` is reused for that
    // remove.
    auto abandon = [&](std::string message) {
      fs::remove_all(staging, error);
      return fail(std::move(message));
    };
    const fs::path staged_bundle = staging / final_path.filename();
    fs::create_directory(staged_bundle, error);
    if (error) return abandon("cannot create " + staged_bundle.string() + ": " + error.message());
    for (const auto& member : members) {
      // The "/" in the prefix keeps "VST3/A.vst3x/..." from being taken as part of "VST3/A.vst3".
      if (member.path != bundle && member.path.rfind(bundle + "/", 0) != 0) continue;
      // Paths are taken relative to the bundle's parent: "VST3/A.vst3/Contents/x" relative to
      // "VST3" becomes staging/"A.vst3/Contents/x".
      const fs::path target = staging / fs::path(member.path).lexically_relative(fs::path(bundle).parent_path());
      fs::create_directories(member.folder ? target : target.parent_path(), error);
      if (error) return abandon("cannot create " + target.string() + ": " + error.message());
      if (!member.folder)
        if (std::string problem = write_new_file(target, member.data, member.mode); !problem.empty())
          return abandon(problem);
    }
    // remove_all removes a symbolic link itself, not the folder it points at, so a linked bundle
    // is replaced without touching its target.
    fs::remove_all(final_path, error);
    if (error) return abandon("cannot replace " + final_path.string() + ": " + error.message());
    fs::rename(staged_bundle, final_path, error);
    if (error) return abandon("cannot move " + final_path.filename().string() + " into place: " + error.message());
    // The empty staging folder is removed, and an error here is ignored, since the bundle is
    // already in place.
    fs::remove_all(staging, error);
    result.installed.push_back(bundle);
  }
  return result;
}

}  // namespace devservice
