// Saving the page's own downloads (the support log) with WebKitGTK: each one
// lands in the user's download folder under its suggested name, made safe and
// numbered so that no existing file is overwritten. Others are cancelled.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject_ptr.h"

namespace hub {

class GtkDownloads {
 public:
  using AcceptFn = std::function<bool(std::string_view source_uri, std::string_view page_uri)>;

  // Watches downloads of `context`; only those of `view` that `accepts` can be saved.
  GtkDownloads(WebKitWebContext* context, WebKitWebView* view, AcceptFn accepts);
  ~GtkDownloads();
  GtkDownloads(const GtkDownloads&) = delete;
  GtkDownloads& operator=(const GtkDownloads&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_;  // owned by the window; null once it is gone
  AcceptFn accepts_;
  // Downloads under way, and the file each was given (empty until decided):
  // a name counts as taken before its first byte arrives, so two downloads
  // at once never get the same file.
  struct Active {
    GObjectPtr<WebKitDownload> download;
    std::string path;
  };
  std::vector<Active> active_;
};

}  // namespace hub
