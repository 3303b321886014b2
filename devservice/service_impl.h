// The insides of DevService, shared by the files that make it up (one file per
// concern: state and keys, sign-in, the library, the installer files, the
// drills, and service.cc that binds the ports and lists the routes). Not for
// use outside the service.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "accounts.h"
#include "catalogue.h"
#include "crypto.h"
#include "drills.h"
#include "hub_updates.h"
#include "service.h"

namespace devservice {

using time_point = std::chrono::system_clock::time_point;

inline constexpr const char* loopback = "127.0.0.1";
inline constexpr const char* source_header = "X-Software-Center-Manifest-Source";

struct Session {
  std::string email;
  time_point expires;
};

enum class FlowState { pending, approved, denied };

struct SignInFlow {
  std::string email;
  std::string poll_token;
  std::string approve_code;
  time_point expires;
  FlowState state = FlowState::pending;
  nlohmann::json session;  // set on approval, handed out once
};

struct DownloadLink {
  std::string file_name;
  time_point expires;
};

struct DevService::Impl {
  ServiceOptions options;
  std::vector<std::string> origins;
  Accounts accounts;
  Catalogue catalogue;
  Pkey manifest_key;
  Pkey ca_key;
  Cert ca_cert;
  Pkey server_key;
  Cert server_cert;

  // Manifest texts, built once both ports are known.
  std::string manifest_signed;
  std::string manifest_tampered;
  std::string manifest_unsigned;
  std::string manifest_wrong_key;

  httplib::Server api;
  std::unique_ptr<httplib::SSLServer> files;
  int api_port = 0;
  int files_port = 0;
  std::thread api_thread;
  std::thread files_thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> loops_ended{0};

  DrillBoard drills;
  std::unique_ptr<HubUpdates> hub_updates;
  std::mutex mutex;  // guards everything below
  std::map<std::string, Session> sessions;  // by SHA-256 of the token
  std::map<std::string, SignInFlow> flows;  // by flow id
  std::map<std::string, DownloadLink> links;  // by SHA-256 of the token
  std::map<std::string, std::deque<time_point>> download_history;  // by e-mail

  time_point now() const { return options.clock ? options.clock() : std::chrono::system_clock::now(); }
  std::string api_url() const { return "http://" + std::string(loopback) + ":" + std::to_string(api_port); }
  std::string files_url() const { return "https://" + std::string(loopback) + ":" + std::to_string(files_port); }
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  bool origin_allowed(const std::string& origin) const {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }
  httplib::Server::Handler bind(void (Impl::*handler)(const httplib::Request&, httplib::Response&)) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
  }

  // service.cc: ports and routes.
  void bind_ports();
  void use_server_certificate();
  void install_api_routes();
  void install_file_routes();

  // service_state.cc: the state folder, keys and manifests.
  void prepare_state();
  void build_manifests();
  void sweep(time_point t);  // with mutex held

  // sign_in_routes.cc: sessions and both ways of signing in.
  nlohmann::json new_session(const Account& account);  // with mutex held
  const Account* bearer_account(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  void start_sign_in(const httplib::Request& req, httplib::Response& res);
  void sign_in_status(const httplib::Request& req, httplib::Response& res);
  void authorize_page(const httplib::Request& req, httplib::Response& res);
  void authorize_decision(const httplib::Request& req, httplib::Response& res);

  // library_routes.cc: the manifest, the account's products and download links.
  void manifest(const httplib::Request& req, httplib::Response& res);
  void products(const httplib::Request& req, httplib::Response& res);
  void start_download(const httplib::Request& req, httplib::Response& res);

  // drill_routes.cc: the admin switches.
  void admin_drills(const httplib::Request& req, httplib::Response& res);
  void admin_expire_sessions(const httplib::Request& req, httplib::Response& res);

  // file_routes.cc: the installer files, by name and by download link.
  void installer_by_name(const httplib::Request& req, httplib::Response& res);
  void installer_by_link(const httplib::Request& req, httplib::Response& res);
  void serve_installer(const httplib::Request& req, httplib::Response& res, const ReleaseFile& release);
  // What the installer files sent: body bytes and requests per file name, for
  // tests of resumed and cancelled downloads (GET /admin/transfers; DELETE resets).
  void admin_transfers(const httplib::Request& req, httplib::Response& res);
  void count_request(const std::string& file_name);
  void count_bytes(const std::string& file_name, std::uint64_t bytes);
  struct Transfer {
    std::uint64_t body_bytes = 0;
    std::uint64_t requests = 0;
  };
  std::mutex transfers_mutex;
  std::map<std::string, Transfer> transfers;
};

// Small pieces every route uses (service_replies.cc).
std::string iso_time(time_point t);
void send_json(httplib::Response& res, int status, const nlohmann::json& body);
void send_error(httplib::Response& res, int status, const std::string& message);
// Parses a request body that must be a JSON object; answers 400 otherwise.
std::optional<nlohmann::json> object_body(const httplib::Request& req, httplib::Response& res);
std::optional<std::string> text_member(const nlohmann::json& body, const char* name);
// The drill named by the query parameter `drill` or the header X-Dev-Drill; empty when none.
std::string requested_drill(const httplib::Request& req);

}  // namespace devservice
