// zelvanor-dev-service: runs the development account service until SIGINT or
// SIGTERM. See README.md in this folder.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "base/text.h"
#include "service.h"

namespace {

constexpr const char* usage =
    "usage: zelvanor-dev-service --state-dir DIR [--api-port N] [--files-port M] [--data-dir DIR]\n"
    "                            [--dev-password PASSWORD] [--allow-origin ORIGIN]... [--download-limit N]\n"
    "                            [--session-lifetime SECONDS] [--quiet]\n"
    "                            [--hub-program FILE] [--hub-newer-version V] [--hub-older-version V]\n"
    "Ports default to 8787 (API) and 0 (installer files); 0 picks a free port.\n"
    "The password may also come from ZELVANOR_DEV_PASSWORD.\n";

// The range check runs on the unsigned 64-bit value before narrowing, so the cast to int cannot
// overflow; "70000" with a max of 65535 gives nullopt.
std::optional<int> parse_number(std::string_view text, int min, int max) {
  const auto value = hub::parse_decimal(text);
  if (!value || *value < static_cast<std::uint64_t>(min) || *value > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<int>(*value);
}

// Prints the message and the usage to stderr and exits with status 2; being noreturn lets the
// lambdas below go on as if a value were always found.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "zelvanor-dev-service: " << message << "\n" << usage;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  devservice::ServiceOptions options;
  options.data_dir = HUB_DEVSERVICE_DATA_DIR;
  bool quiet = false;
  // An empty variable is ignored, and a later --dev-password on the command line overrides it.
  if (const char* password = std::getenv("ZELVANOR_DEV_PASSWORD"); password && *password) options.dev_password = password;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Consumes the next argument and advances i, so the loop skips it; a flag given as the last
    // argument is a usage error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    // Reads the value, checks it against the flag's bounds and names both bounds in the error.
    auto number = [&](int min, int max) {
      std::string text = value();
      auto n = parse_number(text, min, max);
      if (!n) usage_error(std::string(arg) + " must be a number from " + std::to_string(min) + " to " + std::to_string(max));
      return *n;
    };
    // A repeated flag overwrites the earlier value; only --allow-origin accumulates.
    if (arg == "--state-dir") options.state_dir = value();
    else if (arg == "--data-dir") options.data_dir = value();
    else if (arg == "--api-port") options.api_port = number(0, 65535);
    else if (arg == "--files-port") options.files_port = number(0, 65535);
    else if (arg == "--download-limit") options.download_limit = number(1, 1000000);
    else if (arg == "--session-lifetime") options.session_lifetime = std::chrono::seconds(number(1, 100000000));
    else if (arg == "--allow-origin") options.extra_origins.push_back(value());
    else if (arg == "--hub-program") options.hub_updates.program = value();
    else if (arg == "--hub-newer-version") options.hub_updates.newer_version = value();
    else if (arg == "--hub-older-version") options.hub_updates.older_version = value();
    else if (arg == "--dev-password") {
      std::string password = value();
      // An explicit empty password is an error, whereas an empty environment variable is simply
      // ignored.
      if (password.empty()) usage_error("--dev-password must not be empty");
      options.dev_password = password;
    } else if (arg == "--quiet") quiet = true;
    else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else usage_error("unknown argument '" + std::string(arg) + "'");
  }
  // Checked after the loop, so --help works without a state folder.
  if (options.state_dir.empty()) usage_error("--state-dir is required");
  // With --quiet, options.log stays empty.
  if (!quiet) options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  // Every thread inherits this mask, so the signals reach only sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the service

  std::unique_ptr<devservice::DevService> service;
  try {
    service = devservice::DevService::start(options);
  } catch (const std::exception& e) {
    std::cerr << "zelvanor-dev-service: " << e.what() << "\n";
    return 1;
  }
  // Flushed at once so a parent reading stdout through a pipe sees the line; the URLs carry the
  // actual ports even when 0 was asked for.
  std::printf("ready api=%s files=%s\n", service->api_url().c_str(), service->files_url().c_str());
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives; received tells which one.
  sigwait(&stop_signals, &received);
  service->stop();
  // Only the two signals are in the set, so anything other than SIGINT is SIGTERM.
  if (!quiet) std::fprintf(stderr, "stopped on %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
