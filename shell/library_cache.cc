/*
 * Keeps one JSON library entry in a file: a shape check, a load that says why nothing could be
 * used, a save that writes a private temporary file, syncs it and renames it over the target, and
 * a clear that accepts a missing file. make_library_cache_facility shares one LibraryCache and one
 * SerialTasks runner across all calls. It checks the command name and the save argument on the
 * calling thread, then queues the file work on the worker and posts each reply back through
 * run_on_main. Load replies null rather than failing; save and clear reply with failure text.
 */
#include "shell/library_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_description.h"
#include "base/os_error.h"
#include "shell/serial_tasks.h"

namespace hub {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view load_command = "plugin:library_cache|load";
constexpr std::string_view save_command = "plugin:library_cache|save";
constexpr std::string_view clear_command = "plugin:library_cache|clear";

std::string os_error(std::string_view what, int error) { return std::string(what) + ": " + os_error_text(error); }

// Closes a descriptor when it goes out of scope.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over and leaves -1, so the destructor does not close it again after
  // save's own checked close.
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried; a result of zero sets no errno of its own, so
    // save falls back to EIO when errno is 0.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Partial writes continue from where they stopped: 10 bytes with 6 written leaves 4 for the
    // next pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes a rename inside `folder` survive a power loss.
void sync_folder(const fs::path& folder) {
  FileDescriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Failing to open or sync the folder is ignored, since the rename or unlink has already
  // happened.
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// The replace handler substitutes invalid UTF-8 instead of throwing from dump.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<std::string> library_entry_problem(const json& entry) {
  if (!entry.is_object()) return json_type_mismatch(entry, "an object");
  struct Member {
    std::string_view key;
    bool (json::*is)() const noexcept;
    std::string_view expected;
  };
  static const Member members[] = {
      {"account", &json::is_string, "a string"},   {"savedAt", &json::is_string, "a string"},
      {"manifestText", &json::is_string, "a string"}, {"remote", &json::is_boolean, "a boolean"},
      {"products", &json::is_array, "a list"},
  };
  // Members are checked in table order, so an entry missing both account and savedAt reports
  // account.
  for (const auto& member : members) {
    auto it = entry.find(member.key);
    if (it == entry.end()) return "missing field `" + std::string(member.key) + "`";
    if (!((*it).*member.is)()) return "`" + std::string(member.key) + "`: " + json_type_mismatch(*it, member.expected);
  }
  // Only the elements of products are checked further; other members are neither examined nor
  // removed.
  const json& products = entry["products"];
  for (std::size_t i = 0; i < products.size(); ++i)
    if (!products[i].is_object())
      return "`products[" + std::to_string(i) + "]`: " + json_type_mismatch(products[i], "a product object");
  return std::nullopt;
}

std::optional<json> LibraryCache::load(std::string* why) const {
  auto fail = [&](std::string reason) -> std::optional<json> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  std::error_code ec;
  const auto status = fs::status(file_, ec);
  // No file, or a status error, gives an empty reason, which the facility does not report.
  if (ec || !fs::exists(status)) return fail("");
  if (!fs::is_regular_file(status)) return fail(file_.string() + " is not a regular file");
  const auto size = fs::file_size(file_, ec);
  if (ec) return fail(file_.string() + ": " + ec.message());
  // The size is checked before reading, so an oversized file is never read into memory.
  if (size > library_cache_max_bytes) return fail(file_.string() + " is larger than " +
                                                  std::to_string(library_cache_max_bytes) + " bytes");
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return fail(file_.string() + " could not be read");
  // With exceptions off, bad or empty text yields a discarded value instead of throwing.
  json entry = json::parse(text.str(), nullptr, false);
  if (entry.is_discarded()) return fail(file_.string() + " is not valid JSON");
  if (auto problem = library_entry_problem(entry)) return fail(file_.string() + " is not a library entry: " + *problem);
  return entry;
}

std::optional<std::string> LibraryCache::save(const json& entry) const {
  if (auto problem = library_entry_problem(entry)) return "The offline library entry is not valid: " + *problem;
  const std::string text = json_text(entry);
  // Measured on the compact text that will be written, so the limit applies to the bytes on disk.
  if (text.size() > library_cache_max_bytes)
    return "The offline library entry is too large to keep: " + std::to_string(text.size()) + " bytes, at most " +
           std::to_string(library_cache_max_bytes);

  const fs::path folder = file_.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "The offline library could not be kept: " + folder.string() + ": " + ec.message();
  // mkostemp creates the file for the user alone (0600).
  std::string temp = (folder / ("." + file_.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd{::mkostemp(temp.data(), O_CLOEXEC)};
  if (fd.fd < 0) return "The offline library could not be kept: " + os_error(folder.string(), errno);
  auto abandon = [&](std::string message) {
    ::unlink(temp.c_str());
    return "The offline library could not be kept: " + message;
  };
  if (::fchmod(fd.fd, S_IRUSR | S_IWUSR) != 0) return abandon(os_error(temp, errno));
  if (!write_all(fd.fd, text)) return abandon(os_error(temp, errno ? errno : EIO));
  // Syncing before the rename means a power loss cannot leave the final name pointing at an
  // incomplete file.
  if (::fsync(fd.fd) != 0) return abandon(os_error(temp, errno));
  // Close is checked because a write error can surface there; release first avoids a second close.
  if (::close(fd.release()) != 0) return abandon(os_error(temp, errno));
  // The old file is replaced in one step; on failure, such as a directory at the target, the
  // temporary file is unlinked and the message names the target.
  if (::rename(temp.c_str(), file_.c_str()) != 0) return abandon(os_error(file_.string(), errno));
  sync_folder(folder);
  return std::nullopt;
}

std::optional<std::string> LibraryCache::clear() const {
  // A missing file counts as cleared, so clearing twice succeeds.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
    return "The offline library could not be removed: " + os_error(file_.string(), errno);
  sync_folder(file_.parent_path());
  return std::nullopt;
}

FacilityHandler make_library_cache_facility(fs::path file, DispatchSeams seams,
                                            std::function<void(std::string_view line)> report) {
  auto cache = std::make_shared<const LibraryCache>(std::move(file));
  auto serial = std::make_shared<SerialTasks>(seams.run_on_worker);
  return [cache, serial, run_on_main = std::move(seams.run_on_main), report = std::move(report)](
             std::string_view command, const json& args, ReplyFn reply) {
    // Unknown commands are answered at once without a worker task.
    if (command != load_command && command != save_command && command != clear_command)
      return reply(Reply::failure(unknown_command_message(command)));
    std::shared_ptr<const json> entry;
    if (command == save_command) {
      auto it = args.is_object() ? args.find("entry") : args.end();
      if (!args.is_object() || it == args.end())
        return reply(Reply::failure(invalid_argument_message(command, "entry", "missing required key `entry`")));
      if (auto problem = library_entry_problem(*it))
        return reply(Reply::failure(invalid_argument_message(command, "entry", *problem)));
      // A copy held by shared_ptr lets the queued task outlive args; it stays null for load and
      // clear.
      entry = std::make_shared<const json>(*it);
    }
    // The command is copied because the string_view need not outlive this call.
    serial->submit([cache, run_on_main, report, command = std::string(command), entry,
                    reply = std::move(reply)]() mutable {
      Reply answer;
      try {
        if (command == load_command) {
          std::string why;
          auto kept = cache->load(&why);
          // An empty reason means there was no file, which is not reported.
          if (!kept && report && !why.empty()) report("No offline library: " + why);
          answer = Reply::success(kept ? json_text(*kept) : "null");
        } else {
          auto failure = command == save_command ? cache->save(*entry) : cache->clear();
          answer = failure ? Reply::failure(*failure) : Reply::success("null");
        }
      } catch (const std::exception& e) {
        // A load never fails the page; the others say what went wrong.
        if (command == load_command) {
          if (report) report(std::string("No offline library: ") + e.what());
          answer = Reply::success("null");
        } else {
          answer = Reply::failure(std::string("The offline library failed: ") + e.what());
        }
      }
      // Every outcome, failures included, is handed to the main thread for the reply.
      run_on_main([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
    });
  };
}

}  // namespace hub
