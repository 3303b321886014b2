// The window backend for GTK 3 + WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gobject_ptr.h"
#include "shell/gtk_downloads.h"
#include "shell/webview.h"

namespace hub {
namespace {

void reap_web_processes();

class GtkWebview final : public WebviewWindow {
 public:
  explicit GtkWebview(Delegate& delegate) : delegate_(delegate) {}
  ~GtkWebview() override {
    downloads_.reset();
    if (window_) gtk_widget_destroy(window_);
    content_.reset();
    context_.reset();
    data_manager_.reset();
    reap_web_processes();
  }

  std::optional<std::string> open(const WebviewOptions& options) override;
  void run() override {
    if (window_) gtk_main();
  }
  void close() override {
    if (window_) gtk_widget_destroy(window_);
  }
  void evaluate(const std::string& script) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  void post(std::function<void()> task) override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  void save_page_downloads();

  Delegate& delegate_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::unique_ptr<GtkDownloads> downloads_;
};

// The web processes are our children and hold nothing that must be saved; one
// kept for reuse only ends when its connection to us closes, that is when we
// exit. End and reap them, after a short grace period, so none outlives us.
// The network process is left alone: it writes the page's stored data when
// its connection to us closes, and must not be cut short.
void reap_web_processes() {
  const pid_t self = getpid();
  std::vector<pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // "<pid> (<comm>) <state> <ppid> ..."; comm may hold spaces, so parse from the last ')'.
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      const std::string comm = line.substr(open + 1, close - open - 1);
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == self && comm.starts_with("WebKitWebProc")) children.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  for (pid_t child : children) {
    int reaped = 0;
    while ((reaped = waitpid(child, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
  }
}

std::string user_dir(const char* base) {
  GCharPtr path(g_build_filename(base, std::string(identity::data_folder).c_str(), nullptr));
  return path.get();
}

std::optional<std::string> GtkWebview::open(const WebviewOptions& options) {
  g_set_prgname("zelvanor-hub");
  g_set_application_name(std::string(options.window.title).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::string("cannot open display: ") + (display && *display ? display : "(none)");
  }

  // A persistent per-user store, so the page's local storage survives restarts.
  const std::string data_dir = user_dir(g_get_user_data_dir()), cache_dir = user_dir(g_get_user_cache_dir());
  data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                      "base-cache-directory", cache_dir.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  WebKitWebContext* context = context_.get();

  const std::string scheme(identity::url_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options.allow_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_.reset(webkit_user_content_manager_new());
  // The handler lives in the bridge's own script world: a handler of the
  // page's world would be there for every frame, and WebKit does not say which
  // frame posted. Page scripts and frames cannot enter another world.
  const std::string handler(identity::message_handler), world(identity::bridge_world);
  webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), handler.c_str(),
                                                                       world.c_str());
  g_signal_connect(content_.get(), ("script-message-received::" + handler).c_str(), G_CALLBACK(on_script_message),
                   this);
  // The bridge script runs in the top frame of the Hub's own pages only, once
  // in the page's world (the bridge object) and once in the bridge world (the
  // relay to the handler). Frames and pages from elsewhere get neither, and
  // the host ignores messages of a page from elsewhere.
  std::vector<const char*> allowed;
  for (const auto& origin : options.bridge_origins) allowed.push_back(origin.c_str());
  allowed.push_back(nullptr);
  BoxedPtr<WebKitUserScript, webkit_user_script_unref> page_half(
      webkit_user_script_new(options.injected_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed.data(), nullptr));
  BoxedPtr<WebKitUserScript, webkit_user_script_unref> relay_half(webkit_user_script_new_for_world(
      options.injected_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world.c_str(), allowed.data(), nullptr));
  webkit_user_content_manager_add_script(content_.get(), relay_half.get());
  webkit_user_content_manager_add_script(content_.get(), page_half.get());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_.get(), "is-controlled-by-automation",
                                       options.allow_automation ? TRUE : FALSE, nullptr));
  // Defaults kept on purpose: the view adds no zoom shortcuts, and pages may
  // not read local files.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  save_page_downloads();

  if (options.icon_rgba) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(options.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                        options.icon_size, options.icon_size, options.icon_size * 4,
                                                        nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());
  }
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(options.window.title).c_str());
  gtk_window_set_default_size(window, options.window.width, options.window.height);
  gtk_window_set_resizable(window, options.window.resizable);
  GdkGeometry hints{};
  hints.min_width = options.window.min_width;
  hints.min_height = options.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (options.window.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  // A termination request closes the window like the user does, so the web
  // processes are ended and reaped.
  for (int signal : {SIGTERM, SIGINT})
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkWebview*>(self)->close();
          return G_SOURCE_CONTINUE;
        },
        this);

  webkit_web_view_load_uri(view_, options.start_url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return std::nullopt;
}

void GtkWebview::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Files the page hands to the download facility (the support log) are saved
// into the user's download folder; downloads from anywhere else are refused.
void GtkWebview::save_page_downloads() {
  downloads_ = std::make_unique<GtkDownloads>(context_.get(), view_,
                                              [this](std::string_view source_uri, std::string_view page_uri) {
                                                return delegate_.accepts_download(source_uri, page_uri);
                                              });
}

void GtkWebview::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* me = static_cast<GtkWebview*>(self);
  SchemeResponse response = me->delegate_.scheme_request(webkit_uri_scheme_request_get_uri(request));
  if (!response.found) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* body = new std::string(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  // fetch() reads the type from the headers, not from the line above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void GtkWebview::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* me = static_cast<GtkWebview*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!me->view_ || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  const char* uri = webkit_web_view_get_uri(me->view_);
  me->delegate_.page_message(text.get(), uri ? uri : "");
}

void GtkWebview::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWebview*>(self)->delegate_.page_changed();
  // With G_MESSAGES_DEBUG=zelvanor-hub the start-up benchmark reads this.
  if (event == WEBKIT_LOAD_FINISHED) g_debug("Page loaded at %" G_GINT64_FORMAT " ms", g_get_real_time() / 1000);
}

void GtkWebview::on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkWebview*>(self)->close(); }

void GtkWebview::on_window_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<GtkWebview*>(self);
  me->window_ = nullptr;
  me->view_ = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkWebview::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  // WebDriver clients name this program by this browser name.
  BoxedPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "zelvanor-hub");
  webkit_application_info_set_version(info.get(), 0, 1, 9);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkWebview::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkWebview*>(self)->view_;
}

}  // namespace

std::unique_ptr<WebviewWindow> make_gtk_webview(WebviewWindow::Delegate& delegate) {
  return std::make_unique<GtkWebview>(delegate);
}

void platform_debug_log(std::string_view line) {
  g_debug("%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace hub
