// The window-with-a-web-view that the Hub runs in, behind a small interface so
// that each platform's backend is one more file (GTK + WebKitGTK here).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_identity.h"

namespace hub {

struct SchemeResponse {
  bool found = false;
  std::string body;
  std::string content_type;
};

struct WebviewOptions {
  WindowConfig window;
  std::string start_url;
  std::string injected_script;  // run at document start in every page of these origins:
  std::vector<std::string> bridge_origins;  // URL patterns, e.g. "zelvanor://localhost/*"
  bool allow_automation = false;
  // The window's default icon as RGBA pixels, icon_size by icon_size.
  const unsigned char* icon_rgba = nullptr;
  int icon_size = 0;
};

class WebviewWindow {
 public:
  // What the backend asks of the program. Called on the main thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A message the page posted to the host, with the address of the page.
    virtual void page_message(std::string_view text, std::string_view page_url) = 0;
    // A request of the web view to the application's own URL scheme.
    virtual SchemeResponse scheme_request(std::string_view uri) = 0;
    // A new page has been committed: earlier pages can no longer be answered.
    virtual void page_changed() = 0;
    // Whether to save a download of `source_uri` that the page at `page_uri`
    // started; refused ones are cancelled.
    virtual bool accepts_download(std::string_view source_uri, std::string_view page_uri) = 0;
  };

  virtual ~WebviewWindow() = default;
  // Creates the window and its web view and starts loading; an error text when
  // that is impossible (no display, for example).
  virtual std::optional<std::string> open(const WebviewOptions& options) = 0;
  // Runs the event loop until the window is closed.
  virtual void run() = 0;
  virtual void close() = 0;
  // Runs script in the current page. Main thread only.
  virtual void evaluate(const std::string& script) = 0;
  // Runs `task` on the main thread soon; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
};

std::unique_ptr<WebviewWindow> make_gtk_webview(WebviewWindow::Delegate& delegate);
// Writes one line to the platform's debug log.
void platform_debug_log(std::string_view line);

}  // namespace hub
