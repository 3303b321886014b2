// Handing an installer or a link to the system's document opener.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "installer/download.h"
#include "scan/records.h"

namespace hub {

using Started = Outcome<std::monostate>;

// Starts the opener on one argument and returns without waiting for it.
using Opener = std::function<Started(const std::string& argument)>;

// The opener this build uses ("open" on macOS, "xdg-open" elsewhere).
std::string default_opener_program();

// An opener that starts `program` (looked up on PATH, no shell) with the
// argument as its only argument, and reaps it when it ends.
Opener system_opener(std::string program = default_opener_program());

// Starts `program` with one argument, directly, with the caller's standard
// streams. A separate thread collects its exit so no zombie stays behind.
// Fails with "<description> (os error <number>)" when it cannot be started.
Started start_detached(const std::string& program, const std::string& argument);

// Opens the installer at `path`: only a regular file inside `installer_dir`
// (links of both resolved), handed to the opener as its absolute resolved
// path. Fails with "Installer not found: <path>" when it cannot be examined,
// "Installer is not in the Hub's download folder: <path>",
// "Installer is not a finished download: <path>" (a hidden name, as
// downloads under way have) or "Installer is not a regular file: <path>";
// <path> as given.
Started launch_installer(const std::string& path, const Opener& opener,
                         const std::filesystem::path& installer_dir = installer_download_dir());

// Opens an https address in the user's browser. Fails with
// "Only HTTPS URLs can be opened externally" for anything else.
Started open_external_url(const std::string& url, const Opener& opener);

}  // namespace hub
