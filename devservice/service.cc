// Assembles the service: binds both ports, applies the guards every request
// passes, lists the routes (their handlers live in one file per concern) and
// runs the two server loops.
#include "service.h"

#include <csignal>
#include <stdexcept>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include "http_guards.h"
#include "service_impl.h"

namespace devservice {
namespace {

// Request paths carry download tokens; the log shows where a request went, never the token.
std::string loggable_path(const std::string& path) {
  if (path.rfind("/d/", 0) == 0) {
    auto slash = path.find('/', 3);
    return "/d/<link>" + (slash == std::string::npos ? std::string() : path.substr(slash));
  }
  return path;
}

}  // namespace

const std::vector<std::string>& default_allowed_origins() {
  static const std::vector<std::string> origins{"zelvanor://localhost", "http://127.0.0.1:5173",
                                                "http://localhost:5173"};
  return origins;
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
  api.Get("/admin/transfers", bind(&Impl::admin_transfers));
  api.Delete("/admin/transfers", with_capped_body(bind(&Impl::admin_transfers)));
  api.Post("/admin/sessions/expire", with_capped_body(bind(&Impl::admin_expire_sessions)));
  hub_updates->install_admin_routes(api);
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
  hub_updates->install_file_routes(server, files_url());
  server.Get(R"(/installers/([A-Za-z0-9._-]+))", bind(&Impl::installer_by_name));
  server.Get(R"(/d/([A-Za-z0-9_-]+)/([A-Za-z0-9._-]+))", bind(&Impl::installer_by_link));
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
  if (impl_->hub_updates) impl_->hub_updates->stop();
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
