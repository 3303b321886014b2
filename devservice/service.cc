#include "service.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "accounts.h"
#include "catalogue.h"
#include "crypto.h"
#include "drills.h"
#include "http_guards.h"
#include "state_files.h"

namespace devservice {
namespace {

using json = nlohmann::json;
using time_point = std::chrono::system_clock::time_point;

constexpr const char* loopback = "127.0.0.1";
constexpr const char* manifest_key_id = "production";
constexpr const char* source_header = "X-Software-Center-Manifest-Source";

std::string iso_time(time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, {{"error", message}});
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The approval page must not be framed by another site (a disguised Approve
// button) and needs nothing but its own inline style and form.
void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  res.set_content(html, "text/html; charset=utf-8");
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         "</title><style>body{font-family:system-ui,sans-serif;background:#14161a;color:#e8e6e1;display:flex;"
         "justify-content:center;padding-top:12vh}main{max-width:28rem;padding:2rem;border-radius:12px;"
         "background:#1d2026}button{font:inherit;padding:.6rem 1.2rem;margin-right:.6rem;border-radius:8px;"
         "border:0;cursor:pointer}button[value=approve]{background:#d6a743;color:#14161a}</style></head><body><main>"
         "<h1>" + html_escape(title) + "</h1>" + body + "</main></body></html>";
}

// Request paths carry download tokens; the log shows where a request went, never the token.
std::string loggable_path(const std::string& path) {
  if (path.rfind("/d/", 0) == 0) {
    auto slash = path.find('/', 3);
    return "/d/<link>" + (slash == std::string::npos ? std::string() : path.substr(slash));
  }
  return path;
}

// Parses a request body that must be a JSON object; answers 400 otherwise.
std::optional<json> object_body(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_error(res, 400, "The request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> text_member(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string requested_drill(const httplib::Request& req) {
  if (req.has_param("drill")) return req.get_param_value("drill");
  return req.get_header_value("X-Dev-Drill");
}

// A start that was killed while writing leaves its temporary files (a private
// key among them) behind; nothing else ever reads them.
void remove_temporary_files(const std::filesystem::path& dir) {
  static const std::regex temporary(R"(.+\.tmp-[A-Za-z0-9_-]{8})");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (std::regex_match(entry.path().filename().string(), temporary)) std::filesystem::remove(entry.path(), error);
  }
}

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
  json session;  // set on approval, handed out once
};

struct DownloadLink {
  std::string file_name;
  time_point expires;
};

}  // namespace

const std::vector<std::string>& default_allowed_origins() {
  static const std::vector<std::string> origins{"zelvanor://localhost", "http://127.0.0.1:5173",
                                                "http://localhost:5173"};
  return origins;
}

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

  void prepare_state();
  void bind_ports();
  void use_server_certificate();
  void build_manifests();
  void install_api_routes();
  void install_file_routes();
  void sweep(time_point t);  // with mutex held
  httplib::Server::Handler bind(void (Impl::*handler)(const httplib::Request&, httplib::Response&)) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
  }

  json new_session(const Account& account);  // with mutex held
  const Account* bearer_account(const httplib::Request& req, httplib::Response& res);
  bool origin_allowed(const std::string& origin) const {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }

  void login(const httplib::Request& req, httplib::Response& res);
  void start_sign_in(const httplib::Request& req, httplib::Response& res);
  void sign_in_status(const httplib::Request& req, httplib::Response& res);
  void authorize_page(const httplib::Request& req, httplib::Response& res);
  void authorize_decision(const httplib::Request& req, httplib::Response& res);
  void manifest(const httplib::Request& req, httplib::Response& res);
  void products(const httplib::Request& req, httplib::Response& res);
  void start_download(const httplib::Request& req, httplib::Response& res);
  void admin_drills(const httplib::Request& req, httplib::Response& res);
  void admin_expire_sessions(const httplib::Request& req, httplib::Response& res);
  void serve_installer(const httplib::Request& req, httplib::Response& res, const ReleaseFile& release);
};

void DevService::Impl::prepare_state() {
  namespace fs = std::filesystem;
  const fs::path& dir = options.state_dir;
  // A folder made here is private; one that exists keeps the permissions its owner chose.
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  remove_temporary_files(dir);
  remove_temporary_files(dir / "installers");

  // The manifest signing key: RSA-3072, made once and kept private.
  const fs::path key_file = dir / "manifest-signing-key.pem";
  if (auto pem = read_file(key_file)) {
    manifest_key = read_private_key_pem(*pem);
    if (EVP_PKEY_get_base_id(manifest_key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(manifest_key.get()) != 3072)
      throw std::runtime_error(key_file.string() + " is not a 3072-bit RSA key; remove it to make a new one");
  } else {
    manifest_key = generate_rsa_key(3072);
    write_file_atomic(key_file, private_key_pem(manifest_key.get()), 0600);
  }
  std::string public_pem = public_key_pem(manifest_key.get());
  if (read_file(dir / "manifest-public-key.pem") != public_pem)
    write_file_atomic(dir / "manifest-public-key.pem", public_pem, 0644);

  // The development CA, kept while it has a year to run; the server
  // certificate is issued afresh at every start and never stored.
  const fs::path ca_key_file = dir / "ca-key.pem";
  const fs::path ca_cert_file = dir / "ca-cert.pem";
  auto ca_key_pem = read_file(ca_key_file);
  auto ca_cert_pem = read_file(ca_cert_file);
  if (ca_key_pem && ca_cert_pem) {
    ca_key = read_private_key_pem(*ca_key_pem);
    ca_cert = read_certificate_pem(*ca_cert_pem);
    if (X509_check_private_key(ca_cert.get(), ca_key.get()) != 1 || !certificate_valid_for(ca_cert.get(), 365L * 86400)) {
      ca_key.reset();
      ca_cert.reset();
    }
  }
  if (!ca_cert) {
    ca_key = generate_ec_key();
    ca_cert = make_ca_certificate(ca_key.get(), "Zelvanor development CA");
    write_file_atomic(ca_key_file, private_key_pem(ca_key.get()), 0600);
    write_file_atomic(ca_cert_file, certificate_pem(ca_cert.get()), 0644);
  }
  server_key = generate_ec_key();
  server_cert = make_server_certificate(server_key.get(), ca_cert.get(), ca_key.get());

  accounts = Accounts::load(options.data_dir / "accounts.json", dir / "passwords.json", options.dev_password);
  catalogue = load_catalogue(options.data_dir / "catalogue.json");
  for (const auto& account : accounts.all())
    for (const auto& id : account.products)
      if (!catalogue.product(id))
        throw std::runtime_error("accounts.json: " + account.email + " owns the unknown product \"" + id + "\"");
  prepare_installers(catalogue, dir / "installers");
}

void DevService::Impl::bind_ports() {
  auto bind = [](httplib::Server& server, int port, const char* what) {
    int bound = port == 0 ? server.bind_to_any_port(loopback) : (server.bind_to_port(loopback, port) ? port : -1);
    if (bound <= 0)
      throw std::runtime_error(std::string("cannot listen on ") + loopback + ":" + std::to_string(port) + " for the " +
                               what + " (is another service using it?)");
    return bound;
  };
  // The certificate comes later, once the state folder is ready: a busy port
  // must be reported before anything is written there.
  files = std::make_unique<httplib::SSLServer>([](SSL_CTX& ctx) {
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    return SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
  });
  if (!files->is_valid()) throw std::runtime_error("cannot set up TLS for the installer files");
  // The library's default also sets SO_REUSEPORT, which would let a second
  // instance share a port silently; a busy port must be an error instead.
  auto exclusive = [](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  };
  api.set_socket_options(exclusive);
  files->set_socket_options(exclusive);
  api_port = bind(api, options.api_port, "API");
  files_port = bind(*files, options.files_port, "installer files");
}

void DevService::Impl::use_server_certificate() {
  SSL_CTX* ctx = files->ssl_context();
  if (SSL_CTX_use_certificate(ctx, server_cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, server_key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1)
    throw std::runtime_error("cannot set up TLS for the installer files");
}

void DevService::Impl::build_manifests() {
  publish_at(catalogue, files_url());
  json plain = unsigned_manifest(catalogue, iso_time(now()));
  json good = signed_manifest(plain, manifest_key.get(), manifest_key_id);
  manifest_signed = good.dump();
  manifest_unsigned = plain.dump();
  manifest_wrong_key = signed_manifest(plain, manifest_key.get(), "staging").dump();
  // Tampering as an attacker would: point a release at other bytes, keep the signature.
  json tampered = good;
  tampered["releases"][0]["sha256"] = sha256_hex("tampered installer");
  manifest_tampered = tampered.dump();
}

void DevService::Impl::sweep(time_point t) {
  std::erase_if(sessions, [&](const auto& s) { return s.second.expires <= t; });
  std::erase_if(links, [&](const auto& l) { return l.second.expires <= t; });
  // Flows linger a while after expiry, so a late poll still hears "expired".
  std::erase_if(flows, [&](const auto& f) { return f.second.expires + std::chrono::minutes(10) <= t; });
  for (auto& [email, history] : download_history)
    while (!history.empty() && history.front() + options.download_window <= t) history.pop_front();
}

json DevService::Impl::new_session(const Account& account) {
  std::string token = random_token(32);
  time_point expires = now() + options.session_lifetime;
  sessions[sha256_hex(token)] = Session{account.email, expires};
  return {{"accessToken", token},
          {"email", account.email},
          {"displayName", account.display_name},
          {"expiresAt", iso_time(expires)}};
}

const Account* DevService::Impl::bearer_account(const httplib::Request& req, httplib::Response& res) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  if (header.size() <= scheme.size() || header.compare(0, scheme.size(), scheme) != 0) {
    send_error(res, 401, "Sign in to continue");
    return nullptr;
  }
  std::string token_hash = sha256_hex(std::string_view(header).substr(scheme.size()));
  std::string email;
  {
    std::lock_guard lock(mutex);
    sweep(now());
    auto it = sessions.find(token_hash);
    if (it != sessions.end()) email = it->second.email;
  }
  const Account* account = email.empty() ? nullptr : accounts.find(email);
  if (!account) {
    send_error(res, 401, "Your session has expired. Sign in again.");
    return nullptr;
  }
  if (account->suspended) {
    send_error(res, 403, "This account is suspended. Contact Zelvanor support to restore it.");
    return nullptr;
  }
  return account;
}

void DevService::Impl::login(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  auto password = text_member(*body, "password");
  if (!email || !password || normalized_email(*email).empty() || password->empty())
    return send_error(res, 400, "Enter your e-mail address and password");
  const Account* account = accounts.sign_in(*email, *password);
  if (!account) return send_error(res, 401, "Incorrect e-mail address or password");
  std::lock_guard lock(mutex);
  send_json(res, 200, new_session(*account));
}

void DevService::Impl::start_sign_in(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto email = text_member(*body, "email");
  if (!email || normalized_email(*email).empty()) return send_error(res, 400, "Enter your e-mail address");
  const Account* account = accounts.find(*email);
  if (!account) return send_error(res, 404, "No Zelvanor account uses this e-mail address");
  SignInFlow flow{account->email, random_token(32), random_token(32), now() + options.sign_in_lifetime,
                  FlowState::pending, nullptr};
  std::string flow_id = random_token(16);
  json answer = {{"flowId", flow_id},
                 {"pollToken", flow.poll_token},
                 // The Hub opens only https addresses in the browser, so the
                 // approval page is handed out on the HTTPS port.
                 {"authorizeUrl", files_url() + "/auth/shopify/authorize?flow=" + flow_id + "&code=" + flow.approve_code},
                 {"expiresAt", iso_time(flow.expires)}};
  std::lock_guard lock(mutex);
  sweep(now());
  flows.emplace(flow_id, std::move(flow));
  send_json(res, 200, answer);
}

void DevService::Impl::sign_in_status(const httplib::Request& req, httplib::Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto flow_id = text_member(*body, "flowId");
  auto poll_token = text_member(*body, "pollToken");
  if (!flow_id || !poll_token) return send_error(res, 400, "The sign-in status request needs flowId and pollToken");
  std::lock_guard lock(mutex);
  time_point t = now();
  sweep(t);
  auto it = flows.find(*flow_id);
  if (it == flows.end() || !constant_time_equal(it->second.poll_token, *poll_token))
    return send_error(res, 404, "This sign-in request could not be found. Start again.");
  SignInFlow& flow = it->second;
  // An approval counts even when the poll that collects it comes after the deadline.
  if (flow.state == FlowState::approved) {
    json answer = {{"status", "authenticated"}, {"session", std::move(flow.session)}};
    flows.erase(it);
    return send_json(res, 200, answer);
  }
  if (t > flow.expires) return send_error(res, 410, "This sign-in request has expired. Start again.");
  if (flow.state == FlowState::denied) return send_error(res, 400, "Sign-in was declined in the browser");
  send_json(res, 200, {{"status", "pending"}});
}

void DevService::Impl::authorize_page(const httplib::Request& req, httplib::Response& res) {
  std::string flow_id = req.get_param_value("flow");
  std::string code = req.get_param_value("code");
  std::lock_guard lock(mutex);
  time_point t = now();
  auto it = flows.find(flow_id);
  if (it == flows.end() || !constant_time_equal(it->second.approve_code, code)) {
    return send_page(res, 404, page("Sign-in link not valid", "<p>Start the sign-in again in Zelvanor Hub.</p>"));
  }
  const SignInFlow& flow = it->second;
  if (flow.state != FlowState::pending) {
    return send_page(res, 409, page("Already answered", "<p>This sign-in request has already been answered.</p>"));
  }
  if (t > flow.expires) {
    return send_page(res, 410, page("Sign-in expired", "<p>Start the sign-in again in Zelvanor Hub.</p>"));
  }
  const Account* account = accounts.find(flow.email);
  std::string body = "<p>Zelvanor Hub asks to sign in as <strong>" + html_escape(account->display_name) + "</strong> (" +
                     html_escape(account->email) +
                     ").</p><form method=\"post\" action=\"/auth/shopify/authorize\">"
                     "<input type=\"hidden\" name=\"flow\" value=\"" + html_escape(flow_id) + "\">"
                     "<input type=\"hidden\" name=\"code\" value=\"" + html_escape(code) + "\">"
                     "<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
                     "<button type=\"submit\" name=\"decision\" value=\"deny\">Cancel</button></form>";
  send_page(res, 200, page("Sign in to Zelvanor Hub", body));
}

void DevService::Impl::authorize_decision(const httplib::Request& req, httplib::Response& res) {
  std::string flow_id = req.get_param_value("flow");
  std::string code = req.get_param_value("code");
  std::string decision = req.get_param_value("decision");
  auto html = [&](int status, const std::string& title, const std::string& text) {
    send_page(res, status, page(title, "<p>" + text + "</p>"));
  };
  if (decision != "approve" && decision != "deny") return html(400, "Unknown answer", "Choose Approve or Cancel.");
  std::lock_guard lock(mutex);
  auto it = flows.find(flow_id);
  if (it == flows.end() || !constant_time_equal(it->second.approve_code, code))
    return html(404, "Sign-in link not valid", "Start the sign-in again in Zelvanor Hub.");
  SignInFlow& flow = it->second;
  if (flow.state != FlowState::pending)
    return html(409, "Already answered", "This sign-in request has already been answered.");
  if (now() > flow.expires) return html(410, "Sign-in expired", "Start the sign-in again in Zelvanor Hub.");
  if (decision == "deny") {
    flow.state = FlowState::denied;
    return html(200, "Sign-in cancelled", "You can close this window.");
  }
  flow.state = FlowState::approved;
  flow.session = new_session(*accounts.find(flow.email));
  html(200, "Signed in", "You are signed in to Zelvanor Hub. You can close this window and return to the Hub.");
}

void DevService::Impl::manifest(const httplib::Request& req, httplib::Response& res) {
  ManifestDrill drill;
  if (std::string name = requested_drill(req); !name.empty()) {
    auto parsed = parse_manifest_drill(name);
    if (!parsed) return send_error(res, 400, "Unknown manifest drill '" + name + "'");
    drill = *parsed;
  } else {
    drill = drills.take_manifest();
  }
  const std::string* text = &manifest_signed;
  switch (drill) {
    case ManifestDrill::tampered: text = &manifest_tampered; break;
    case ManifestDrill::unsigned_manifest: text = &manifest_unsigned; break;
    case ManifestDrill::wrong_key_id: text = &manifest_wrong_key; break;
    case ManifestDrill::none:
    case ManifestDrill::local_source: break;
  }
  if (drill != ManifestDrill::local_source) res.set_header(source_header, "remote");
  res.set_content(*text, "application/json");
}

void DevService::Impl::products(const httplib::Request& req, httplib::Response& res) {
  const Account* account = bearer_account(req, res);
  if (!account) return;
  json list = json::array();
  for (const auto& product : catalogue.products)
    if (std::find(account->products.begin(), account->products.end(), product.at("id")) != account->products.end())
      list.push_back(product);
  send_json(res, 200, {{"products", std::move(list)}});
}

void DevService::Impl::start_download(const httplib::Request& req, httplib::Response& res) {
  const Account* account = bearer_account(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto product_id = text_member(*body, "productId");
  auto platform = text_member(*body, "platform");
  auto channel = text_member(*body, "channel");
  auto version = text_member(*body, "version");
  if (!product_id || !platform || !channel || !version)
    return send_error(res, 400, "The download request must name productId, platform, channel and version");
  const json* product = catalogue.product(*product_id);
  if (!product) return send_error(res, 404, "There is no product \"" + *product_id + "\"");
  const std::string& name = product->at("name").get_ref<const std::string&>();
  if (std::find(account->products.begin(), account->products.end(), *product_id) == account->products.end())
    return send_error(res, 403, name + " is not on your account");
  const ReleaseFile* release = catalogue.find_release(*product_id, *platform, *channel, *version);
  if (!release)
    return send_error(res, 404,
                      "There is no " + name + " " + *version + " for " + *platform + " on the " + *channel + " channel");

  std::lock_guard lock(mutex);
  time_point t = now();
  sweep(t);
  auto& history = download_history[account->email];
  if (history.size() >= static_cast<size_t>(options.download_limit)) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options.download_window).count();
    std::string window = minutes == 60 ? "hour" : std::to_string(minutes) + " minutes";
    return send_error(res, 429, "Too many downloads from this account in the last " + window + ". Try again later.");
  }
  history.push_back(t);
  std::string token = random_token(32);
  DownloadLink link{release->file_name, t + options.download_link_lifetime};
  links[sha256_hex(token)] = link;
  send_json(res, 200,
            {{"downloadUrl", files_url() + "/d/" + token + "/" + release->file_name},
             {"expiresAt", iso_time(link.expires)}});
}

void DevService::Impl::admin_drills(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") {
    json body = json::parse(req.body, nullptr, false);
    if (auto error = drills.update(body)) return send_error(res, 400, *error);
  } else if (req.method == "DELETE") {
    drills.clear();
  }
  send_json(res, 200, drills.to_json());
}

void DevService::Impl::admin_expire_sessions(const httplib::Request& req, httplib::Response& res) {
  std::string email;
  if (!req.body.empty()) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || (body.contains("email") && !body["email"].is_string()))
      return send_error(res, 400, "The body must be empty or {\"email\": address}");
    email = normalized_email(body.value("email", ""));
  }
  std::lock_guard lock(mutex);
  size_t before = sessions.size();
  std::erase_if(sessions, [&](const auto& s) { return email.empty() || s.second.email == email; });
  send_json(res, 200, {{"expired", before - sessions.size()}});
}

void DevService::Impl::install_api_routes() {
  api.set_keep_alive_timeout(1);  // keeps stop() quick with idle browser connections
  apply_connection_limits(api);
  api.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (refuse_misdirected(req, res)) return httplib::Server::HandlerResponse::Handled;
    res.set_header("Cache-Control", "no-store");
    std::string origin = req.get_header_value("Origin");
    bool allowed = !origin.empty() && origin_allowed(origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Expose-Headers", source_header);
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      if (!allowed) {
        send_error(res, 403, "This origin may not call the account service");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Dev-Drill");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page from elsewhere could still send a simple cross-origin POST; the
    // drill switches accept none.
    if (req.path.rfind("/admin/", 0) == 0 && !origin.empty() && !allowed) {
      send_error(res, 403, "This origin may not change the development service");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  api.set_error_handler(httplib::Server::Handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) send_error(res, 404, "Not found");
  }));
  api.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log(std::string("internal error: ") + e.what());
    }
    send_error(res, 500, "The development service failed; see its output");
  });
  api.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log("api " + printable(req.method) + " " + printable(req.path) + " " + std::to_string(res.status));
  });

  api.Get("/health", [](const httplib::Request&, httplib::Response& res) { send_json(res, 200, {{"status", "ok"}}); });
  // Routes that take a body read it through with_capped_body; the catch-alls
  // for unknown paths are added in start(), after every route.
  api.Post("/auth/login", with_capped_body(bind(&Impl::login)));
  api.Post("/auth/shopify/start", with_capped_body(bind(&Impl::start_sign_in)));
  api.Post("/auth/shopify/status", with_capped_body(bind(&Impl::sign_in_status)));
  api.Get("/auth/shopify/authorize", bind(&Impl::authorize_page));
  api.Post("/auth/shopify/authorize", with_capped_body(bind(&Impl::authorize_decision)));
  api.Get("/releases/manifest", bind(&Impl::manifest));
  api.Get("/me/products", bind(&Impl::products));
  api.Post("/downloads/start", with_capped_body(bind(&Impl::start_download)));
  api.Get("/admin/drills", bind(&Impl::admin_drills));
  api.Post("/admin/drills", with_capped_body(bind(&Impl::admin_drills)));
  api.Delete("/admin/drills", with_capped_body(bind(&Impl::admin_drills)));
  api.Post("/admin/sessions/expire", with_capped_body(bind(&Impl::admin_expire_sessions)));
}

void DevService::Impl::serve_installer(const httplib::Request& req, httplib::Response& res,
                                       const ReleaseFile& release) {
  DownloadDrill drill;
  if (std::string name = requested_drill(req); !name.empty()) {
    auto parsed = parse_download_drill(name);
    if (!parsed) return send_error(res, 400, "Unknown download drill '" + name + "'");
    drill = *parsed;
  } else {
    drill = drills.take_download(release.record.at("productId").get<std::string>());
  }
  std::shared_ptr<const std::string> bytes = release.bytes;
  size_t limit = bytes->size();
  size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{0};
  switch (drill) {
    case DownloadDrill::not_found: return send_error(res, 404, "Installer not found");
    case DownloadDrill::server_error: return send_error(res, 500, "The download server failed");
    case DownloadDrill::checksum_mismatch: {
      auto altered = std::make_shared<std::string>(*bytes);
      (*altered)[altered->size() / 2] ^= 0x5A;  // same length, different bytes
      bytes = altered;
      break;
    }
    case DownloadDrill::truncated: limit = bytes->size() / 2; break;
    case DownloadDrill::reset: {
      // Dissolving the association of a connected TCP socket (connect with
      // AF_UNSPEC) sends a reset at once, before any byte of the response.
      if (req.ssl) {
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(SSL_get_fd(req.ssl), &unspecified, sizeof unspecified);
      }
      limit = 0;
      break;
    }
    case DownloadDrill::slow: {
      size_t rate = drills.slow_bytes_per_second();
      chunk = std::max<size_t>(rate / 10, 1);
      pause = std::chrono::milliseconds(100);
      break;
    }
    case DownloadDrill::none: break;
  }
  res.set_content_provider(
      bytes->size(), "application/octet-stream",
      [this, bytes, limit, chunk, pause](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= limit || stopping) return false;  // ends the connection short of the promised length
        size_t n = std::min({length, chunk, limit - offset});
        if (!sink.write(bytes->data() + offset, n)) return false;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        return true;
      });
}

void DevService::Impl::install_file_routes() {
  httplib::Server& server = *files;
  server.set_keep_alive_timeout(1);
  apply_connection_limits(server);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    return refuse_misdirected(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(httplib::Server::Handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && res.status == 404) send_error(res, 404, "Not found");
  }));
  server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log("files " + printable(req.method) + " " + printable(loggable_path(req.path)) + " " + std::to_string(res.status));
  });
  // The browser's approval page, over HTTPS (the API port serves it too, for scripts).
  server.Get("/auth/shopify/authorize", bind(&Impl::authorize_page));
  server.Post("/auth/shopify/authorize", with_capped_body(bind(&Impl::authorize_decision)));
  server.Get(R"(/installers/([A-Za-z0-9._-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const ReleaseFile* release = catalogue.release_by_file_name(req.matches[1].str());
    if (!release) return send_error(res, 404, "Installer not found");
    serve_installer(req, res, *release);
  });
  server.Get(R"(/d/([A-Za-z0-9_-]+)/([A-Za-z0-9._-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string token_hash = sha256_hex(req.matches[1].str());
    std::string file_name = req.matches[2].str();
    {
      std::lock_guard lock(mutex);
      auto it = links.find(token_hash);
      if (it == links.end() || it->second.file_name != file_name)
        return send_error(res, 404, "This download link is not valid");
      if (now() >= it->second.expires)
        return send_error(res, 410, "This download link has expired. Start the download again in Zelvanor Hub.");
    }
    serve_installer(req, res, *catalogue.release_by_file_name(file_name));
  });
}

DevService::DevService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevService::~DevService() { stop(); }

std::unique_ptr<DevService> DevService::start(ServiceOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // Writing to a connection that a client (or the reset drill) dropped must
  // end that request only, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  impl->origins = default_allowed_origins();
  impl->origins.insert(impl->origins.end(), impl->options.extra_origins.begin(), impl->options.extra_origins.end());
  impl->bind_ports();
  try {
    impl->prepare_state();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error(e.what());
  }
  impl->use_server_certificate();
  impl->build_manifests();
  impl->install_api_routes();
  impl->install_file_routes();
  refuse_unrouted_bodies(impl->api);
  refuse_unrouted_bodies(*impl->files);
  Impl* raw = impl.get();
  impl->api_thread = std::thread([raw] {
    raw->api.listen_after_bind();
    ++raw->loops_ended;
  });
  impl->files_thread = std::thread([raw] {
    raw->files->listen_after_bind();
    ++raw->loops_ended;
  });
  std::unique_ptr<DevService> service(new DevService(std::move(impl)));
  // The sockets already queue connections; wait until both loops accept them.
  while (!raw->api.is_running() || !raw->files->is_running()) {
    if (raw->loops_ended > 0) throw std::runtime_error("the service stopped while starting");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return service;
}

void DevService::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  // A loop that has not yet begun to listen ignores stop(), so ask until both have ended.
  int started = (impl_->api_thread.joinable() ? 1 : 0) + (impl_->files_thread.joinable() ? 1 : 0);
  while (impl_->loops_ended < started) {
    impl_->api.stop();
    impl_->files->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (impl_->api_thread.joinable()) impl_->api_thread.join();
  if (impl_->files_thread.joinable()) impl_->files_thread.join();
}

int DevService::api_port() const { return impl_->api_port; }
int DevService::files_port() const { return impl_->files_port; }
std::string DevService::api_url() const { return impl_->api_url(); }
std::string DevService::files_url() const { return impl_->files_url(); }

}  // namespace devservice
