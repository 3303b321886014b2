/*
 * Applies the download rules to WebKitGTK. The context's download-started signal checks each
 * download against the watched view and the accept function, and cancels any it refuses. An
 * accepted download gets handlers for choosing a destination, failing and finishing. The
 * destination handler saves it in the download folder under the first name that neither exists on
 * disk nor was given to another entry in active_. Each active_ entry holds a reference to its
 * download from start until "finished" removes it.
 */
#include "shell/gtk_downloads.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "shell/downloads.h"

namespace hub {
namespace {

// The user's download folder: the XDG one when configured, else ~/Downloads.
std::string download_folder() {
  // An empty XDG setting counts as unset.
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg) return xdg;
  GCharPtr home(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  return home.get();
}

// Anything at the path counts, a dangling symbolic link included (the web
// view would write through it), and so does a path that cannot be checked.
bool exists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links. When a check fails, the error form reports the type none
  // rather than not_found, so the path counts as taken.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

std::string shortened(std::string_view uri) {
  // Keeps log lines short: addresses longer than 120 characters are cut and followed by "...".
  constexpr std::size_t most = 120;
  return uri.size() <= most ? std::string(uri) : std::string(uri.substr(0, most)) + "...";
}

}  // namespace

GtkDownloads::GtkDownloads(WebKitWebContext* context, WebKitWebView* view, AcceptFn accepts)
    : context_(GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(context)))),
      view_(view),
      accepts_(std::move(accepts)) {
  // The weak pointer sets view_ to null when the view is finalised. on_started and the destructor
  // test for that.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // Connected with this as data, so the destructor can disconnect its handlers by data.
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_started), this);
}

GtkDownloads::~GtkDownloads() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  // Handlers on downloads still under way are removed as well, so none of them fires on a
  // destroyed object.
  for (auto& active : active_) g_signal_handlers_disconnect_by_data(active.download.get(), this);
}

void GtkDownloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* me = static_cast<GtkDownloads*>(self);
  const char* source = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const char* page = me->view_ ? webkit_web_view_get_uri(me->view_) : nullptr;
  // A download is refused in each of these cases: it comes from another view of the shared
  // context, it or the view has no address, the view is gone, or the accept function rejects it.
  if (!me->view_ || webkit_download_get_web_view(download) != me->view_ || !source || !page || !me->accepts_(source, page)) {
    g_printerr("Refused a download of %s\n", shortened(source ? source : "(no address)").c_str());
    webkit_download_cancel(download);
    return;
  }
  g_debug("Download started from %s", shortened(source).c_str());
  // Takes a reference so the download stays alive while listed. Its path stays empty until a
  // destination is chosen.
  me->active_.push_back({GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download))), {}});
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), me);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), me);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), me);
}

gboolean GtkDownloads::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer self) {
  auto* me = static_cast<GtkDownloads*>(self);
  auto refuse = [&](const char* why) {
    g_printerr("Refused to save a download named \"%s\": %s\n", suggested_name ? suggested_name : "", why);
    webkit_download_cancel(download);
    // Returning TRUE marks the signal as handled, for a cancelled download too.
    return TRUE;
  };
  auto name = safe_download_name(suggested_name ? suggested_name : "");
  if (!name) return refuse("not a usable file name");

  const std::string folder = download_folder();
  // The 0755 mode applies only to folders created here.
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return refuse("the download folder cannot be created");
  auto path_of = [&](const std::string& file) {
    GCharPtr path(g_build_filename(folder.c_str(), file.c_str(), nullptr));
    return std::string(path.get());
  };
  // A candidate is taken when anything is at its path, or when another active download was already
  // given that path.
  auto free_name = first_free_name(*name, [&](const std::string& candidate) {
    const std::string path = path_of(candidate);
    return exists(path) || std::any_of(me->active_.begin(), me->active_.end(),
                                       [&](const Active& active) { return active.path == path; });
  });
  if (!free_name) return refuse("too many files of that name in the download folder");

  const std::string path = path_of(*free_name);
  GErrorPtr error;
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  // error now owns the GError, so it is freed on every return.
  error.reset(raw);
  if (!uri) return refuse(error ? error->message : "no address for the file");
  // Records the path on this download's entry, so the next decision treats the name as taken.
  for (auto& active : me->active_)
    if (active.download.get() == download) active.path = path;
  // A file that appears under the name meanwhile makes the download fail
  // rather than be overwritten.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  g_debug("Saving a download to %s", path.c_str());
  return TRUE;
}

void GtkDownloads::on_failed(WebKitDownload* download, GError* error, gpointer) {
  // A cancelled download was refused above and already said so.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  g_printerr("A download to %s failed: %s\n", destination ? destination : "(undecided)", error->message);
}

void GtkDownloads::on_finished(WebKitDownload* download, gpointer self) {
  // Also emitted after "failed": the download is over either way.
  auto* me = static_cast<GtkDownloads*>(self);
  // Handlers are removed before erase_if drops the entry's reference, so the destructor no longer
  // visits this download.
  g_signal_handlers_disconnect_by_data(download, me);
  std::erase_if(me->active_, [&](const Active& active) { return active.download.get() == download; });
}

}  // namespace hub
