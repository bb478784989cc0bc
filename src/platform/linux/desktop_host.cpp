/*
 * Runs the app's GTK windows and their WebKit views, and carries calls between the pages and the
 * native commands. The constructor's thread must be the one that later enters gtk_main, since its
 * id decides whether work runs in place or is posted. A page calls in by script message or through
 * the ipc scheme; after the origin and token checks the call goes to the dispatcher or, for
 * "plugin:" messages, to a built-in operation, and the answer returns through the window thread.
 * Window state belongs to that thread, while the security policy and the waiting answers have
 * mutexes because worker threads use them.
 */
#include "platform/linux/desktop_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "context/access_tables.hpp"
#include "context/allowed_origins.hpp"
#include "context/page_config.hpp"
#include "context/csp.hpp"
#include "platform/linux/configured_window.hpp"
#include "core/folders.hpp"
#include "core/hex.hpp"
#include "core/panic.hpp"
#include "core/process_flags.hpp"
#include "ipc/window_labels.hpp"
#include "platform/linux/bridge_script.hpp"
#include "platform/linux/builtin_ops.hpp"
#include "platform/linux/desktop_notifications.hpp"
#include "platform/linux/host_dialogs.hpp"
#include "platform/linux/preview_scheme.hpp"
#include "guard/workspace_state.hpp"
#include "platform/linux/secure_storage.hpp"
#include "platform/linux/shell_ops.hpp"
#include "core/environment.hpp"
#include "core/settings.hpp"
#include "platform/linux/download_names.hpp"

namespace zem::platform::linux_host {

namespace fs = std::filesystem;

namespace {

// create_window draws one token for each window and writes it into the bridge script; on_invoke
// and serve_ipc_scheme accept a call when it carries the same text.
std::string random_token() { return random_hex(32); }

// The lengths must match first, because CRYPTO_memcmp reads a.size() bytes from both sides. That
// comparison takes the same time wherever the first difference lies.
bool tokens_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "zemora://app/..." exactly: the app origin and nothing that merely starts
// with it ("zemora://app.evil/").
bool is_app_origin(const char* uri) {
  // A view that has loaded nothing yet has a null address, which counts as foreign. The size test
  // below comes before the character tests, so an address equal to the bare origin is accepted
  // without reading past its end.
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kAppOrigin);
  if (u.substr(0, origin.size()) != origin) return false;
  return u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
         u[origin.size()] == '#';
}

// A blob: address minted by one of the app's own pages.
bool is_own_blob(const char* uri) {
  // A blob address carries the origin of the page that made it after "blob:", so the prefix tells
  // the app's blobs from those of a framed foreign page. The closing slash ends the host name.
  return uri && std::string_view(uri).rfind(std::string("blob:") + kAppOrigin + "/", 0) == 0;
}

// The path part of a "scheme://host/path?query#fragment" address, still
// percent-encoded, and its host.
void split_uri(std::string_view uri, std::string& host, std::string& path) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  host = std::string(rest.substr(0, host_end));
  if (host_end == std::string_view::npos || rest[host_end] != '/') {
    path = "/";
    return;
  }
  rest = rest.substr(host_end);
  path = std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Heap holder for one function on its way through GLib's untyped user data: post_to_main makes it,
// run_posted calls it and free_posted deletes it.
struct PostedTask {
  std::function<void()> fn;
};

// G_SOURCE_REMOVE makes the task a one-shot; with G_SOURCE_CONTINUE the loop would run the same
// function again and again.
gboolean run_posted(gpointer data) {
  static_cast<PostedTask*>(data)->fn();
  return G_SOURCE_REMOVE;
}

// GLib calls this when it is done with the task, also if the source is removed before it ran, so
// what the function captured is released either way.
void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

// A null context means GLib's default one, which gtk_main runs. When the calling thread already
// owns that context, the function runs before this returns; otherwise it is normally queued as a
// source. A caller on the window thread must therefore expect its function to run in the middle of
// what it is doing.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_posted, new PostedTask{std::move(fn)},
                             &free_posted);
}

}  // namespace

// One open window and what the host remembers about its page. The signal handlers hold a raw
// pointer to it, so it lives in a unique_ptr: its address stays the same while the list of windows
// grows, until destroy_window takes it out.
struct HostWindow {
  DesktopHost::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Stays the same for the window's life: a reload runs the same user script again, with the same
  // token in it.
  std::string token;
  std::string address;  // the page the window opened with
  // Event name to the handler ids the page registered. deliver uses it to skip windows where
  // nobody listens; an event is sent once to a window however many ids it has.
  std::map<std::string, std::set<std::uint64_t>> listeners;
  // When the web process last went away unasked, and how often in a row.
  std::int64_t last_crash_us = 0;
  // The first crash counts as 1, and the count starts again at 1 after a quiet spell of
  // kCrashQuietUs.
  int crashes_in_a_row = 0;
  bool resizable = true;
};

// The state behind DesktopHost, with the handlers that need it. Its address is given to WebKit as
// callback data and captured by tasks on worker threads, so it has to outlive both.
struct DesktopHost::Impl {
  DesktopHost* self = nullptr;
  std::shared_ptr<ipc::AppHandle> app;
  // config.security inside it is guarded by policy_mu once pages are being served; read it through
  // security().
  context::AppContext context;
  // Tasks on the blocking pool read this without a lock, which holds as long as nothing changes
  // the table after the constructor has filled it.
  context::AssetTable assets;
  // The pages' addresses from the user's settings, as JSON for the bridge script.
  std::string page_config_json = "{}";
  HostHooks hooks;
  HostOptions options;
  WebKitWebContext* web_context = nullptr;
  // The window an automation session was handed when it asked for one.
  std::string automation_window;
  // Belongs to the window thread; other threads reach it through run_on_window_thread.
  // create_window appends as its last step, and destroy_window removes.
  std::vector<std::unique_ptr<HostWindow>> windows;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  // Set in the constructor and compared in answer and run_on_window_thread, to choose between
  // acting in place and posting.
  std::thread::id main_thread;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<PreviewRegistry> previews;
  // Set by request_exit just before the loop is told to quit, and read by run() to tell a restart
  // from a plain exit.
  int exit_code = 0;
  // The page policy and CORS allow-list in force: the configured ones with
  // the origins the user allowed. Pages are served off the window thread.
  mutable std::mutex policy_mu;
  // Returns a copy made under the lock, so a task on the blocking pool can go on using it while
  // allow_origin replaces the original.
  context::SecurityConfig security() const {
    std::lock_guard lock(policy_mu);
    return context.config.security;
  }
  void allow_origin(HostWindow* w, const Json& args, std::function<void(Result<Json>)> done);

  void log(const std::string& line) const {
    if (hooks.log) hooks.log(line);
  }

  // Null for an unknown label. The pointer is good until the window is destroyed, so code that
  // waits for a user or a worker keeps the label instead, as allow_origin and the preview
  // operations do.
  HostWindow* find(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }
  HostWindow* find_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  Status create_window(const platform::WindowSpec& spec);
  platform::WindowSpec further_main_window_spec(const std::string& label) const;
  void destroy_window(HostWindow* w);

  // Delivers an event to every app-origin view that listens for it (all
  // views when `target` is empty).
  void deliver(std::string_view target, const std::string& event, const std::string& payload_json);

  // The bridge's traffic goes in bursts (a page firing many calls at once):
  // the calls that arrive in one pass of the window thread reach the
  // command executor as one task, and the answers that are ready together
  // go back in one pass, so a burst costs a few thread wake-ups rather than
  // two per call.
  struct PendingAnswer {
    // This and the context below carry a reference taken in on_invoke; whoever sends the answer
    // drops both, once.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
  };
  // The window thread's: whether a pass has taken a call already, and the
  // calls after it.
  bool burst_open = false;
  std::vector<ipc::CommandCall> arrived;
  std::mutex answers_mu;
  // Guarded by answers_mu. The answer that finds the list empty posts the pass that will empty it,
  // so a list with entries means that a pass is already on its way.
  std::vector<PendingAnswer> answers;
  void dispatch_soon(ipc::CommandCall call);
  void dispatch_arrived();
  void answer(PendingAnswer a);
  void send_answers();

  void on_invoke(HostWindow* w, JSCValue* message, WebKitScriptMessageReply* reply);
  void run_builtin(HostWindow* w, const std::string& key, const Json& args, std::optional<int> scope,
                   std::function<void(Result<Json>)> done);
  Result<Json> window_op(HostWindow* w, std::string_view op, const Json& args);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_ipc_scheme(WebKitURISchemeRequest* request);
  void serve_preview_scheme(WebKitURISchemeRequest* request);
  void request_exit(int code);
};

namespace {

// ---- replies to the page ---------------------------------------------------

void reply_text(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The page's answer text: the frame written once around the value, a
// streamed value written straight into the same buffer.
std::string answer_text(const ipc::Reply& r) {
  // The page gets one JSON object: the value 5 becomes {"ok":true,"value":5}, and a failure has
  // "error" in place of "value".
  constexpr std::string_view kValue = "{\"ok\":true,\"value\":", kError = "{\"ok\":false,\"error\":";
  std::string text;
  if (r.stream) {
    text.reserve(kValue.size() + r.stream->size_hint() + 1);
    text = kValue;
    Status written = append_stream(text, *r.stream);
    // The buffer may hold half a value by now, so it is thrown away and a failure answer is built
    // from the start; otherwise the page would be handed broken JSON.
    if (!written) return answer_text(ipc::Reply::failure(written.message()));
  } else {
    const std::string_view head = r.ok ? kValue : kError;
    // The 1 is for the closing brace. For the value 5 this reserves 19 + 1 + 1 = 21 characters,
    // the exact length of the finished text.
    text.reserve(head.size() + r.json.size() + 1);
    text = head;
    text += r.json;
  }
  text += '}';
  return text;
}

std::string answer_text(const Result<Json>& r) {
  return answer_text(r ? ipc::Reply::success(*r) : ipc::Reply::failure(r.message()));
}

// ---- GTK signal handlers ---------------------------------------------------

gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // on_invoke may send the reply later, from a command that finishes on another thread; it holds
  // its own reference to the reply until then. TRUE tells WebKit that the message is taken care
  // of.
  auto* w = static_cast<HostWindow*>(data);
  w->impl->on_invoke(w, message, reply);
  return TRUE;
}

// Runs for a title-bar click and for the page's own close operation. TRUE stops GTK from going on
// to destroy the window; FALSE, also the result when no hook is set, lets it, and on_destroy
// follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  platform::WindowEvent ev{platform::WindowEvent::Kind::CloseRequested, false};
  bool prevent = w->impl->hooks.window_event ? w->impl->hooks.window_event(w->label, ev) : false;
  return prevent ? TRUE : FALSE;
}

// FALSE lets GTK carry on with its own focus handling, which the window still needs; on_focus_out
// does the same.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (w->impl->hooks.window_event)
    w->impl->hooks.window_event(w->label, {platform::WindowEvent::Kind::Focused, true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (w->impl->hooks.window_event)
    w->impl->hooks.window_event(w->label, {platform::WindowEvent::Kind::Focused, false});
  return FALSE;
}

// destroy_window frees the HostWindow, so nothing may touch `w` after that call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  w->impl->destroy_window(w);
}

// The bookkeeping is reset at the commit, when the new document replaces the old one. At the start
// the old page is still live, and a load that fails before its commit must leave the listeners
// alone. The hook hears of the start and the finish.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The old page's listeners and previews are gone with it.
    w->listeners.clear();
    w->impl->previews->drop_owner(w->label);
  }
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (w->impl->hooks.page_load)
    w->impl->hooks.page_load(w->label,
                             event == WEBKIT_LOAD_STARTED ? platform::PageLoadEvent::Started
                                                          : platform::PageLoadEvent::Finished,
                             uri ? uri : "");
}

// Runs first in every frame. The app's top frame keeps the clipboard; any
// other frame (a foreign page, a same-origin child, a blank frame) gets
// calls that refuse as a browser refuses them.
constexpr char kFrameClipboardGuard[] = R"js((() => {
  let top = false;
  try { top = window === window.top && location.protocol === "zemora:" && location.host === "app"; } catch (e) {}
  if (top || !window.navigator || !navigator.clipboard) return;
  const refuse = () => Promise.reject(new DOMException("Clipboard access is not allowed in this frame", "NotAllowedError"));
  for (const name of ["readText", "writeText", "read", "write"]) {
    try { Object.defineProperty(Clipboard.prototype, name, { value: refuse, configurable: false, writable: false }); } catch (e) {}
  }
})();)js";

// The names given to the web_process_terminated hook. The return after the switch covers a reason
// that is not among the three.
const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded-memory-limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated-by-api";
  }
  return "unknown";
}

// A page whose web process died shows nothing until it is loaded again; the
// other windows have processes of their own and carry on. A page that keeps
// taking its process down is left alone after a few tries rather than
// reloaded for ever.
constexpr int kMaxReloadsInARow = 3;
// In microseconds, like g_get_monotonic_time: 30 * 1,000,000. A crash that follows the last one by
// less than this belongs to the same run.
constexpr std::int64_t kCrashQuietUs = 30 * G_USEC_PER_SEC;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<HostWindow*>(data);
  w->listeners.clear();  // they lived in the process that is gone
  // A process ended through WebKit's API is no crash: it neither counts nor brings a reload.
  const bool asked = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  const std::int64_t now = g_get_monotonic_time();
  if (!asked) {
    // Crashes at 100, 110, 120 and 130 seconds count 1, 2, 3 and 4: the first three bring a reload
    // and the fourth does not. Had the fourth come at 160, 40 seconds after the third, it would
    // have counted as 1. The very first crash gives 1 on either branch, since the count before it
    // is 0.
    w->crashes_in_a_row = now - w->last_crash_us < kCrashQuietUs ? w->crashes_in_a_row + 1 : 1;
    w->last_crash_us = now;
  }
  const bool reload = !asked && w->crashes_in_a_row <= kMaxReloadsInARow;
  if (w->impl->hooks.web_process_terminated)
    w->impl->hooks.web_process_terminated(w->label, termination_reason(reason), reload);
  if (!reload) return;
  const char* uri = webkit_web_view_get_uri(view);
  // The page is loaded again where it was if that address is the app's own; otherwise, also when
  // there is none, the window goes back to the page it opened with.
  webkit_web_view_load_uri(view, uri && is_app_origin(uri) ? uri : w->address.c_str());
}

// No page waits for an answer here, so a refused address or a missing handler passes silently. The
// explicit request, "plugin:shell|open" in run_builtin, applies the same test but reports why it
// failed.
void open_externally(const char* uri) {
  if (!uri || !context::shell_open_allowed(uri)) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// FALSE leaves the decision to WebKit's default, which is to go ahead; TRUE means that the
// decision object has been answered here. Each TRUE below therefore follows an ignore or a
// download call.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The host makes no second view for a link with a new target: the address goes to the system's
    // handler, if shell_open_allowed lets it, and the navigation ends here.
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Judged before anything is loaded. "about:" addresses pass because blank frames start on one.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (is_app_origin(uri) || is_own_blob(uri) || (uri && std::string_view(uri).rfind("about:", 0) == 0))
      return FALSE;
    // A clicked link leaves the app: the system handler opens it instead.
    if (webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(nav) &&
        webkit_navigation_action_get_frame_name(nav) == nullptr) {
      // Without the ignore that follows, the page would also go to the link itself and the app
      // would be replaced in its own window.
      open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // frames and the rest are judged on their response
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Responses for frames and for parts of a page are not judged here and take the default; the
    // rules below protect the window's main document.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(resp)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
    if (is_app_origin(uri)) return FALSE;
    // A blob the app made is saved, never shown in place of the app.
    if (is_own_blob(uri)) {
      // Turns the load into a download, which then arrives at on_download_started.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // A load of the main frame that gets this far was not a plain link click; it can be a script
    // setting the location, for example. It is handed to the system's handler and the app's page
    // stays.
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A null view tells WebKit that no window was made. The address is treated as for a new-window
// navigation in on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* nav, gpointer) {
  open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav)));
  return nullptr;
}

// TRUE on both branches, because the request has been answered either way. A kind outside the
// three named below, such as geolocation, is denied even to the app's own pages.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Clipboard reads are asked for by the view as a whole; the frames that
  // are not the app's own top frame lose the clipboard calls before any of
  // their script runs (kFrameClipboardGuard), so a request reaching here
  // while the view shows the app comes from the app's top frame.
  bool granted_to_app = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                        WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) ||
                        WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
  if (granted_to_app && is_app_origin(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// ---- downloads -------------------------------------------------------------

fs::path downloads_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder = xdg && *xdg ? fs::path(xdg) : fs::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

// The caller frees the result with g_free. The path must be absolute; a relative one has no URI
// and gives null.
char* file_uri(const fs::path& path) { return g_filename_to_uri(path.c_str(), nullptr, nullptr); }

// WebKit sends "finished" after "failed" as well, so this handler tells the user nothing and
// leaves marks on the download object for download_finished to read.
void download_failed(WebKitDownload* download, GError* error, gpointer) {
  // A download the user cancelled in the dialog needs no word.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    g_object_set_data(G_OBJECT(download), "zem-cancelled", GINT_TO_POINTER(1));
  // The message is copied because the error does not outlive the signal; the download object frees
  // the copy when it is replaced or the object goes.
  g_object_set_data_full(G_OBJECT(download), "zem-failure", g_strdup(error ? error->message : "failed"), g_free);
}

void download_finished(WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<DesktopHost::Impl*>(data);
  // Null when download_failed did not run, which is how success is told from failure.
  const char* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "zem-failure"));
  const char* dest = webkit_download_get_destination(download);
  gchar* path = dest ? g_filename_from_uri(dest, nullptr, nullptr) : nullptr;
  std::string name = path ? fs::path(path).filename().string() : std::string();
  g_free(path);
  // Tested after `path` has been freed, so this early return leaves nothing behind.
  if (g_object_get_data(G_OBJECT(download), "zem-cancelled")) return;
  DesktopNotification n;
  n.title = failure ? "Download failed" : "Download complete";
  // A failure names the file once a destination was set, as in "report.pdf: disk full", and
  // otherwise gives the bare reason.
  n.body = failure ? (name.empty() ? std::string(failure) : name + ": " + failure) : name;
  n.icon = failure ? "dialog-error" : "folder-download";
  // D-Bus may be slow or absent: never on the window thread, never fatal.
  impl->app->runtime().workers().post([n] { (void)send_desktop_notification(n); });
}

// TRUE says that the destination is being dealt with. On the dialog path none is set when this
// returns: the download waits until the response handler sets one or cancels.
gboolean download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* impl = static_cast<DesktopHost::Impl*>(data);
  const std::string name = safe_download_name(suggested ? suggested : "");
  if (!app_settings().flag("downloads_ask_where", true)) {
    // Straight into Downloads under a name no file has yet; the download
    // itself refuses to overwrite, should one appear meanwhile.
    webkit_download_set_allow_overwrite(download, FALSE);
    char* uri = file_uri(unique_download_path(downloads_folder(), name));
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }
  WebKitWebView* view = webkit_download_get_web_view(download);
  // The view can be gone by now; the dialog then opens without a parent window.
  HostWindow* w = view ? impl->find_view(view) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Save File", w ? GTK_WINDOW(w->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  // The dialog outlasts this call, so it needs its own reference to the download. The response
  // handler gives it back on both branches, along with the dialog.
  g_object_ref(download);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer dl) {
    auto* download = static_cast<WebKitDownload*>(dl);
    // Null when the user dismissed the dialog, and also when the chosen place has no local path.
    // Both cancel the download, which then reaches download_failed as cancelled by the user and
    // shows no notification.
    gchar* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)) : nullptr;
    if (chosen) {
      // The dialog has asked before replacing a file.
      webkit_download_set_allow_overwrite(download, TRUE);
      char* uri = file_uri(chosen);
      webkit_download_set_destination(download, uri);
      g_free(uri);
      g_free(chosen);
    } else {
      webkit_download_cancel(download);
    }
    g_object_unref(download);
    g_object_unref(d);
  }), download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

// Only what the app's own pages assembled is saved; any other download
// (a frame's, a link's target) is stopped before it writes anything.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* impl = static_cast<DesktopHost::Impl*>(data);
  // A download stopped here has no handlers connected yet, so no dialog opens and no notification
  // follows. Besides the address, the view must be one of the host's and must still show the app.
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!is_own_blob(uri) || !view || !impl->find_view(view) || !is_app_origin(webkit_web_view_get_uri(view))) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(download_decide_destination), impl);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), impl);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), impl);
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<DesktopHost::Impl*>(data)->serve_app_scheme(request);
}

void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<DesktopHost::Impl*>(data)->serve_ipc_scheme(request);
}

void preview_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<DesktopHost::Impl*>(data)->serve_preview_scheme(request);
}

// The ipc scheme is another origin than the app's pages, so they can read its answers only with
// these headers. finish_bytes hands the returned object to the response, which frees it.
SoupMessageHeaders* cors_headers() {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  return h;
}

// Answers a scheme request from memory, once, on the window thread. `headers` may be null; when
// given, the response takes it over and the caller must not free it.
void finish_bytes(WebKitURISchemeRequest* request, int status, std::string body,
                  const char* content_type, SoupMessageHeaders* headers) {
  const gsize size = body.size();
  // The bytes are a copy of the body and the stream keeps them alive, so the string may go when
  // this returns. The three unrefs at the end drop only this function's own references.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// ---- windows -----------------------------------------------------------------

Status DesktopHost::Impl::create_window(const platform::WindowSpec& spec) {
  // Both checks come before anything is created, so a refused call leaves no widget behind. Labels
  // must be unique because find returns the first match and events are addressed by label.
  if (spec.label.empty()) return fail("a window needs a label");
  if (find(spec.label)) return fail("a window labelled {} already exists", spec.label);
  auto w = std::make_unique<HostWindow>();
  w->impl = this;
  w->label = spec.label;
  w->token = random_token();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  // Fills the first occurrence of a tag. The tag has to be in the script: std::string::replace
  // throws when find has returned npos.
  auto replace = [&](std::string_view tag, const std::string& value) {
    script.replace(script.find(tag), tag.size(), value);
  };
  // json_quote turns a value into a quoted literal, so a label with a quote in it cannot break the
  // script. The page configuration is JSON already and goes in as it is.
  replace("@TOKEN@", json_quote(w->token));
  replace("@LABEL@", json_quote(w->label));
  replace("@CONFIG@", page_config_json);
  // The bridge, and the token in it, goes into the top frame and there only into pages that match
  // this pattern, so a framed or foreign document is not handed the token.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  // Every frame but the app's top frame: the clipboard calls refuse, in
  // that frame and in any blank frame it makes to reach a fresh navigator.
  WebKitUserScript* clipboard_guard = webkit_user_script_new(
      kFrameClipboardGuard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, clipboard_guard);
  webkit_user_script_unref(clipboard_guard);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zemoraInvoke", nullptr);
  // The detail after "::" must be the name registered on the line above, or no call from a page
  // would arrive.
  g_signal_connect(ucm, "script-message-with-reply-received::zemoraInvoke",
                   G_CALLBACK(on_invoke_message), w.get());

  // The app's own media (sounds of the companion, previews) starts without a click.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Under automation every window is one the driver can reach.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", ucm, "website-policies", policies,
                                            "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(policies);
  g_object_unref(ucm);
  // The origins "connect-src" admits may answer without CORS headers (local
  // engines, providers that never expected a page of a custom scheme); any
  // other fetch is stopped by the policy before it leaves.
  const auto allowlist = security().cors_allowlist;
  // The array borrows its strings from `allowlist`, which must stay alive until the call below;
  // WebKit reads up to the null at the end.
  std::vector<const char*> cors;
  for (const auto& pattern : allowlist) cors.push_back(pattern.c_str());
  cors.push_back(nullptr);
  webkit_web_view_set_cors_allowlist(view, cors.data());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  w->view = view;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  // Sizes are GTK's logical pixels, and a fraction is cut off: 800.7 gives 800.
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(spec.width),
                              static_cast<int>(spec.height));
  w->resizable = spec.resizable;
  if (!spec.resizable) {
    // GTK sizes a fixed window to its content's natural size, and a web
    // view asks for more than a small companion window has: the fixed size
    // is pinned through the hints instead.
    GdkGeometry geometry{};
    // Equal least and greatest sizes leave no room to resize: a spec of 320 by 200 sets both
    // limits to 320 by 200.
    geometry.min_width = geometry.max_width = static_cast<int>(spec.width);
    geometry.min_height = geometry.max_height = static_cast<int>(spec.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (spec.min_width || spec.min_height) {
    GdkGeometry geometry{};
    // When just one of the two limits is given, the other becomes 1, which holds nothing back.
    geometry.min_width = static_cast<int>(spec.min_width.value_or(1));
    geometry.min_height = static_cast<int>(spec.min_height.value_or(1));
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), spec.skip_pager);
  gtk_window_set_accept_focus(GTK_WINDOW(win), spec.focus);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus && spec.focus_on_create);
  // Centring wins over a position, and a position counts only when both coordinates are given.
  // Otherwise the window manager chooses the place.
  if (spec.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  else if (spec.x && spec.y)
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  // A see-through window needs a compositing manager; without one its clear
  // pixels are black. Such a window is drawn opaque instead, and its page is
  // told so (it paints its own background and sizes itself to its content).
  const bool see_through = spec.transparent && gdk_screen_is_composited(gtk_widget_get_screen(win));
  if (see_through) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    // The visual must be set before gtk_widget_realize below, because a realized window keeps the
    // visual it was made with.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    // Keeps GTK from painting the theme's background behind the page, which would show through its
    // clear parts.
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (spec.transparent) {
    // On a scale of 0 to 255 this is about 20, 20, 26: 0.078 * 255 is 19.9 and 0.102 * 255 is
    // 26.0.
    GdkRGBA panel{0.078, 0.078, 0.102, 1};
    webkit_web_view_set_background_color(view, &panel);
  }
  if (const auto& icon = context.default_window_icon; !icon.rgba.empty()) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    // Eight bits a channel with alpha makes 4 bytes a pixel, so a row of an icon 32 pixels wide
    // takes 128 bytes, and the buffer must hold `height` such rows. The pixbuf keeps the copied
    // bytes alive and the window keeps the pixbuf, hence the two unrefs.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(win), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  // The container takes over the view's floating reference, so from here on the view lives as long
  // as the window holds it.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  // The handlers borrow the HostWindow. Its ownership moves into `windows` at the end, which does
  // not change its address.
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), w.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());

  std::string url = spec.url;
  // One slash is added below, so a leading one is dropped: "/index.html" and "index.html" give the
  // same address.
  if (!url.empty() && url.front() == '/') url.erase(0, 1);
  // Tells the page that its background is opaque: "index.html" becomes "index.html?opaque=1", and
  // an address with a query gets "&opaque=1".
  if (spec.transparent && !see_through) url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("opaque=1");
  w->address = std::string(kAppOrigin) + "/" + url;
  gtk_widget_show(GTK_WIDGET(view));
  // Creates the native window without showing it, so a window asked for as invisible still loads
  // its page and can be shown later.
  gtk_widget_realize(win);
  webkit_web_view_load_uri(view, w->address.c_str());
  if (spec.visible) gtk_widget_show(win);
  windows.push_back(std::move(w));
  return {};
}

// A further main window: the configured main window's shape and page under
// its own label, shown at once, placed by the window manager.
platform::WindowSpec DesktopHost::Impl::further_main_window_spec(const std::string& label) const {
  // These values stand when the configuration has no main window. When it has one, the assignment
  // in the loop replaces the whole spec, which is why the label is set again after it.
  platform::WindowSpec spec;
  spec.label = label;
  spec.url = "index.html";
  spec.title = context.package.name;
  spec.width = 1400;
  spec.height = 900;
  for (const auto& configured : context.config.windows) {
    if (configured.label != ipc::kMainWindowLabel) continue;
    spec = configured_window(configured);
    spec.label = label;
    // Centred like the first window, a further one of the same size would cover it.
    spec.center = false;
  }
  spec.visible = true;
  return spec;
}

void DesktopHost::Impl::destroy_window(HostWindow* w) {
  std::string label = w->label;
  auto it = std::find_if(windows.begin(), windows.end(), [&](auto& p) { return p.get() == w; });
  if (it == windows.end()) return;
  // `owned` keeps the HostWindow alive until the function ends, while the list has already let go
  // of it: a hook that asks for the labels no longer sees this window.
  std::unique_ptr<HostWindow> owned = std::move(*it);
  windows.erase(it);
  if (hooks.window_event) hooks.window_event(label, {platform::WindowEvent::Kind::Destroyed, false});
}

// ---- events ------------------------------------------------------------------

void DesktopHost::Impl::deliver(std::string_view target, const std::string& event,
                                const std::string& payload_json) {
  // The event name is quoted here, but the payload must already be JSON text, since it goes in as
  // a JavaScript expression. The test in front makes the script do nothing in a page without the
  // bridge.
  const std::string script = fmt::format(
      "window.__ZEMORA_INTERNALS__ && window.__ZEMORA_INTERNALS__.deliver({}, {});",
      json_quote(event), payload_json);
  for (auto& w : windows) {
    if (!target.empty() && w->label != target) continue;
    auto it = w->listeners.find(event);
    // unlisten can leave an empty set in the map, so finding an entry is not enough.
    if (it == w->listeners.end() || it->second.empty()) continue;
    // The address is looked at again when sending, so the payload is not run inside a document
    // that has taken the app's place in the view.
    if (!is_app_origin(webkit_web_view_get_uri(w->view))) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

// ---- the invoke bridge ------------------------------------------------------------

void DesktopHost::Impl::on_invoke(HostWindow* w, JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(message);
  // For refusals made before the references below are taken: the reply goes out at once, while
  // WebKit's own reference still holds.
  auto refuse = [&](std::string_view why) {
    reply_text(reply, js, answer_text(ipc::Reply::failure(why)));
  };
  if (!jsc_value_is_string(message)) return refuse("invoke refused: malformed call");
  char* raw = jsc_value_to_string(message);
  auto parsed = parse_json(raw ? raw : "", {128, false});
  g_free(raw);
  if (!parsed || !parsed->is_object() || !(*parsed)["token"].is_string() ||
      !(*parsed)["cmd"].is_string())
    return refuse("invoke refused: malformed call");
  // Both must be true: the token shows that the caller was given this window's bridge, and the
  // address that the view still shows the app.
  const bool own_page = is_app_origin(webkit_web_view_get_uri(w->view));
  if (!own_page || !tokens_equal((*parsed)["token"].get<std::string>(), w->token))
    return refuse("invoke refused: this page may not call native commands");

  std::string cmd = (*parsed)["cmd"].get<std::string>();
  Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();

  // The answer may come long after this handler returns, and from another thread, so the context
  // and the reply are kept alive by hand. `respond` must run exactly once: a second run would drop
  // the references twice, and none would leave the page waiting.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto respond = [this, js, reply](std::string text) { answer({reply, js, std::move(text)}); };

  if (cmd.rfind("plugin:", 0) == 0) {
    // Built-in operations are matched against the access tables here, with the window's label.
    // Other commands go to the dispatcher with that label attached as their caller.
    auto admitted = context::check_access(context::access_tables(), cmd, w->label, own_page);
    if (!admitted) return respond(answer_text(ipc::Reply::failure(admitted.message())));
    run_builtin(w, cmd, args, *admitted,
                [respond](Result<Json> r) { respond(answer_text(r)); });
    return;
  }

  ipc::CommandCall call;
  // `cmd` is given away here, which is why the answer channel below takes its name from call.name.
  call.name = std::move(cmd);
  call.payload = std::move(args);
  call.webview = std::make_shared<const ipc::CallerWebview>(ipc::CallerWebview{w->label, true});
  call.app = app;
  call.answer = ipc::AnswerChannel([respond](ipc::Reply r) { respond(answer_text(r)); }, call.name);
  // answer_text can write a streamed value straight into the answer, so a command may return one.
  // serve_ipc_scheme does not set this and sends r.json.
  call.takes_streamed_answer = true;
  dispatch_soon(std::move(call));
}

namespace {
gboolean dispatch_arrived_cb(gpointer data) {
  static_cast<DesktopHost::Impl*>(data)->dispatch_arrived();
  return G_SOURCE_REMOVE;
}
}  // namespace

// Runs on the window thread, the one user of burst_open and `arrived`, so neither needs a lock. Of
// five calls in one pass, the first is invoked at once and the other four are collected for
// dispatch_arrived.
void DesktopHost::Impl::dispatch_soon(ipc::CommandCall call) {
  if (burst_open) {
    arrived.push_back(std::move(call));
    return;
  }
  // The first call of a pass goes at once (a lone call waits for nothing);
  // the ones after it follow together once this pass's messages are read.
  burst_open = true;
  // Default priority, where g_idle_add would use a lower one: the collected calls do not wait
  // behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, &dispatch_arrived_cb, this, nullptr);
  dispatcher->invoke(std::move(call));
}

void DesktopHost::Impl::dispatch_arrived() {
  // The flag is lowered and the list swapped out before anything is invoked, so a call that
  // arrives during the handover starts a new burst.
  burst_open = false;
  std::vector<ipc::CommandCall> calls;
  calls.swap(arrived);
  if (!calls.empty()) dispatcher->invoke_all(calls);
}

// Takes over the two references in `a`; they are dropped after the reply, either here or in
// send_answers.
void DesktopHost::Impl::answer(PendingAnswer a) {
  if (std::this_thread::get_id() == main_thread) {
    // Answered on the window thread (a built-in operation): at once.
    reply_text(a.reply, a.js, a.text);
    webkit_script_message_reply_unref(a.reply);
    g_object_unref(a.js);
    return;
  }
  bool first = false;
  {
    std::lock_guard lock(answers_mu);
    // Tested before the push: the answer that finds the list empty posts the pass, and later ones
    // go along with it. Three answers that come before the pass runs cost one wake-up.
    first = answers.empty();
    answers.push_back(std::move(a));
  }
  // Posted after the lock is released, since send_answers takes the same lock.
  if (first) post_to_main([this] { send_answers(); });
}

void DesktopHost::Impl::send_answers() {
  std::vector<PendingAnswer> ready;
  {
    std::lock_guard lock(answers_mu);
    // Takes the whole batch and lets go of the lock before replying, so workers are not held up
    // and an answer that comes from now on posts a pass of its own.
    ready.swap(answers);
  }
  for (PendingAnswer& a : ready) {
    reply_text(a.reply, a.js, a.text);
    webkit_script_message_reply_unref(a.reply);
    g_object_unref(a.js);
  }
}

// ---- the app and bytes schemes -------------------------------------------------------

void DesktopHost::Impl::serve_app_scheme(WebKitURISchemeRequest* request) {
  std::string host, path;
  split_uri(webkit_uri_scheme_request_get_uri(request), host, path);
  if (host != "app") {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host %s", host.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The request has to live until the posted function has answered it and given this reference
  // back. The worker only carries the pointer; the calls on it are made on the window thread.
  g_object_ref(request);
  // Decompressing a large file must not hold up the windows.
  app->runtime().blocking().post([this, request, path] {
    // security() copies the policy at this moment, so a page loaded after the user allowed an
    // origin is served with the wider one.
    auto served = context::serve_asset(assets, path, security());
    post_to_main([request, served = std::move(served)]() mutable {
      if (!served) {
        finish_bytes(request, 404, "Not found", "text/plain", nullptr);
      } else {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : context::served_asset_headers(*served))
          soup_message_headers_append(headers, name.c_str(), value.c_str());
        finish_bytes(request, 200, std::move(served->body), served->content_type.c_str(), headers);
      }
      g_object_unref(request);
    });
  });
}

void DesktopHost::Impl::serve_ipc_scheme(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The token header makes the engine ask first with an OPTIONS request, which carries no token.
  // It has to be answered before the token check, or the real call would not be sent.
  if (method && std::string_view(method) == "OPTIONS")
    return finish_bytes(request, 204, "", "text/plain", cors_headers());
  auto refuse = [&](std::string_view why) {
    finish_bytes(request, 403, json_quote(why), "application/json", cors_headers());
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The window is found from the view that sent the request, not from anything the page says, and
  // the token must be that window's own.
  HostWindow* w = view ? find_view(view) : nullptr;
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* token = req_headers ? soup_message_headers_get_one(req_headers, "Zemora-Invoke-Token") : nullptr;
  if (!w || !is_app_origin(webkit_web_view_get_uri(view)) || !token ||
      !tokens_equal(token, w->token))
    return refuse("invoke refused: this page may not call native commands");

  std::string host, path;
  split_uri(webkit_uri_scheme_request_get_uri(request), host, path);
  ipc::CommandCall call;
  // The path is the command's name, percent-encoded: "/save%20all" gives "save all". A bare "/"
  // gives an empty name.
  call.name = context::percent_decode(path.size() > 1 ? path.substr(1) : "");
  if (req_headers) {
    // The command sees the request's headers without the token, which has done its work by now.
    // Names are compared without regard to case, as HTTP requires.
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, req_headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value))
      if (g_ascii_strcasecmp(name, "Zemora-Invoke-Token") != 0) call.headers.emplace_back(name, value);
  }
  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[65536];
    for (;;) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
  }
  call.payload = ipc::RawBytes{std::move(body)};
  call.webview = std::make_shared<const ipc::CallerWebview>(ipc::CallerWebview{w->label, true});
  call.app = app;
  // Held until the posted function has answered, so the channel must answer once. Here the status,
  // 200 or 400, tells success from failure, and the JSON goes out without the "ok" frame of
  // answer_text.
  g_object_ref(request);
  call.answer = ipc::AnswerChannel(
      [request](ipc::Reply r) {
        post_to_main([request, r = std::move(r)] {
          finish_bytes(request, r.ok ? 200 : 400, r.json, "application/json", cors_headers());
          g_object_unref(request);
        });
      },
      call.name);
  dispatcher->invoke(std::move(call));
}

void DesktopHost::Impl::serve_preview_scheme(WebKitURISchemeRequest* request) {
  std::string host, path;
  split_uri(webkit_uri_scheme_request_get_uri(request), host, path);
  g_object_ref(request);
  // The registry gets host and path as they stand in the address, still encoded, and its result
  // supplies the status, the type and the page policy.
  app->runtime().blocking().post([this, request, host, path] {
    auto served = previews->serve(host, path);
    post_to_main([request, served = std::move(served)]() mutable {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", served.policy.c_str());
      // no-store keeps a changed file from being answered out of a cache, and nosniff holds the
      // engine to the content type given.
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
      finish_bytes(request, served.status, std::move(served.body), served.content_type.c_str(), headers);
      g_object_unref(request);
    });
  });
}

// ---- built-in operations ---------------------------------------------------------

Result<Json> DesktopHost::Impl::window_op(HostWindow* w, std::string_view op, const Json& args) {
  GtkWindow* win = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // There is no GdkWindow before the widget is realized; the state is then empty, and the
  // questions below that read its flags answer false.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  auto size_json = [](int width, int height) { return Json{{"width", width}, {"height", height}}; };
  const int scale = gtk_widget_get_scale_factor(w->window);
  // The comma operator makes the GTK call and then returns null as a success. GTK passes these on
  // to the window manager as requests, so is_maximized may still give the old state right
  // afterwards.
  if (op == "minimize") return gtk_window_iconify(win), Json(nullptr);
  if (op == "maximize") return gtk_window_maximize(win), Json(nullptr);
  if (op == "unmaximize") return gtk_window_unmaximize(win), Json(nullptr);
  if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
    return Json(nullptr);
  }
  if (op == "close") {
    // The close request goes through the exit policy like a title-bar click.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    // The event needs its own reference to the GdkWindow, because gdk_event_free gives one back.
    // gtk_main_do_event brings the event to on_delete and destroys the window unless that returns
    // TRUE, so `w` may be gone after it.
    ev->any.window = gdk ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    return Json(nullptr);
  }
  if (op == "start_dragging" || op == "start_resize_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int x = 0, y = 0;
    // A page's message brings no GTK button event, so the drag starts from the pointer's present
    // place; the 1 passed below is the primary button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (op == "start_dragging") {
      gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
    } else {
      static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
          {"North", GDK_WINDOW_EDGE_NORTH}, {"South", GDK_WINDOW_EDGE_SOUTH},
          {"East", GDK_WINDOW_EDGE_EAST},   {"West", GDK_WINDOW_EDGE_WEST},
          {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST}, {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
          {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST}, {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
      std::string dir = args.is_object() && args.contains("value") && args["value"].is_string()
                            ? args["value"].get<std::string>() : "SouthEast";
      // A missing direction and an unknown one both end as the bottom right corner.
      GdkWindowEdge edge = GDK_WINDOW_EDGE_SOUTH_EAST;
      for (const auto& [name, e] : kEdges)
        if (dir == name) edge = e;
      gtk_window_begin_resize_drag(win, edge, 1, x, y, gtk_get_current_event_time());
    }
    return Json(nullptr);
  }
  if (op == "is_maximized") return Json(bool(gtk_window_is_maximized(win)));
  if (op == "is_minimized") return Json(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  if (op == "is_fullscreen") return Json(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  if (op == "is_focused") return Json(bool(gtk_window_is_active(win)));
  if (op == "is_decorated") return Json(bool(gtk_window_get_decorated(win)));
  if (op == "is_resizable") return Json(w->resizable);
  if (op == "is_visible") return Json(bool(gtk_widget_is_visible(w->window)));
  if (op == "is_always_on_top") return Json(bool(state & GDK_WINDOW_STATE_ABOVE));
  if (op == "is_enabled" || op == "is_closable" || op == "is_maximizable" || op == "is_minimizable")
    return Json(true);
  if (op == "title") return Json(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
  if (op == "scale_factor") return Json(double(scale));
  if (op == "theme") return Json("dark");
  if (op == "inner_size" || op == "outer_size") {
    // GTK counts in logical pixels and the page is given physical ones: 700 by 450 at scale 2 is
    // reported as 1400 by 900. Without a GdkWindow the outer size is 0 by 0.
    int width = 0, height = 0;
    if (op == "inner_size") {
      width = gtk_widget_get_allocated_width(w->window);
      height = gtk_widget_get_allocated_height(w->window);
    } else if (gdk) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gdk, &r);
      width = r.width;
      height = r.height;
    }
    return size_json(width * scale, height * scale);
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    if (gdk) {
      // The origin is that of the window's content; the frame extents in the other branch include
      // the window manager's title bar and borders.
      if (op == "inner_position") gdk_window_get_origin(gdk, &x, &y);
      else {
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        x = r.x;
        y = r.y;
      }
    }
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (op == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  if (op == "current_monitor" || op == "primary_monitor" || op == "available_monitors" ||
      op == "monitor_from_point") {
    GdkDisplay* display = gtk_widget_get_display(w->window);
    // Reports physical pixels using the monitor's own scale, not the window's. A null monitor
    // becomes JSON null.
    auto describe = [&](GdkMonitor* m) -> Json {
      if (!m) return nullptr;
      GdkRectangle g, work;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &work);
      int s = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      return Json{{"name", model ? model : ""},
                  {"position", {{"x", g.x * s}, {"y", g.y * s}}},
                  {"size", size_json(g.width * s, g.height * s)},
                  {"workArea", {{"position", {{"x", work.x * s}, {"y", work.y * s}}},
                                {"size", size_json(work.width * s, work.height * s)}}},
                  {"scaleFactor", double(s)}};
    };
    if (op == "available_monitors") {
      Json list = Json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(describe(gdk_display_get_monitor(display, i)));
      return list;
    }
    if (op == "primary_monitor") return describe(gdk_display_get_primary_monitor(display));
    if (op == "monitor_from_point") {
      // The page's point is physical and GDK's is logical, so it is divided by the window's scale:
      // 3000 at scale 2 is looked up at 1500.
      int x = args.value("x", 0), y = args.value("y", 0);
      return describe(gdk_display_get_monitor_at_point(display, x / scale, y / scale));
    }
    return gdk ? describe(gdk_display_get_monitor_at_window(display, gdk)) : Json(nullptr);
  }
  if (op == "get_all_windows") {
    Json list = Json::array();
    for (auto& other : windows) list.push_back(other->label);
    return list;
  }
  return fail("window operation {} is not supported by this host", op);
}

void DesktopHost::Impl::run_builtin(HostWindow* w, const std::string& key, const Json& args,
                                    std::optional<int> scope, std::function<void(Result<Json>)> done) {
  // In "plugin:window|close" the bar is at 13. The 7 characters of "plugin:" are skipped, the next
  // 13 - 7 = 6 give "window", and the rest after the bar is "close". Each path must call `done`
  // once, since it carries the page's reply.
  auto bar = key.find('|');
  const std::string plugin = key.substr(7, bar - 7);
  const std::string op = key.substr(bar + 1);
  if (plugin == "event") {
    if (op == "listen" || op == "unlisten") {
      auto event = text_arg(args, "event");
      if (!event) return done(event.error());
      // listen answers with the id it was given as `handler`, and unlisten takes that same number
      // back as `eventId`.
      const char* id_key = op == "listen" ? "handler" : "eventId";
      if (!args.contains(id_key) || !args[id_key].is_number_unsigned())
        return done(fail("missing `{}`", id_key));
      auto id = args[id_key].get<std::uint64_t>();
      if (op == "listen") w->listeners[*event].insert(id);
      else w->listeners[*event].erase(id);
      return done(Json(id));
    }
    auto event = text_arg(args, "event");
    if (!event) return done(event.error());
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (op == "emit") {
      app->emit(*event, payload);
      return done(Json(nullptr));
    }
    if (op == "emit_to") {
      std::string target;
      // The target is either a bare label or an object with a `label`.
      if (args.contains("target") && args["target"].is_string()) target = args["target"].get<std::string>();
      else if (args.contains("target") && args["target"].is_object() && args["target"].contains("label") &&
               args["target"]["label"].is_string())
        target = args["target"]["label"].get<std::string>();
      else return done(fail("missing `target`"));
      app->emit_to(target, *event, payload);
      return done(Json(nullptr));
    }
  }
  if (plugin == "window") return done(window_op(w, op, args));
  if (plugin == "app") return done(app_operation(op, context));
  if (plugin == "path") return done(path_operation(op, args, *app));
  // The operation and its arguments are copied into the task because the references end with this
  // call. `done` then runs on the worker, and answer brings the reply back to the window thread.
  if (plugin == "store") {
    // File work stays off the window thread.
    app->runtime().workers().post([this, op, args, done] { done(store->call(op, args)); });
    return;
  }
  if (plugin == "notification") {
    // A D-Bus round trip: off the window thread.
    app->runtime().workers().post([op, args, done] { done(notification_operation(op, args)); });
    return;
  }
  if (plugin == "webview") {
    if (op == "get_all_webviews") {
      Json list = Json::array();
      // Each window holds one view, so both names are the window's label.
      for (auto& other : windows) list.push_back(Json{{"label", other->label}, {"windowLabel", other->label}});
      return done(list);
    }
    if (op == "internal_toggle_devtools") {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
      webkit_web_inspector_show(inspector);
      return done(Json(nullptr));
    }
    if (op == "webview_size" || op == "webview_position")
      return done(window_op(w, op == "webview_size" ? "inner_size" : "inner_position", args));
    if (op == "create_webview_window") {
      auto label = text_arg(args, "label");
      if (!label) return done(label.error());
      // The asking window decides what counts. From a main window just the label is used; from
      // another window the arguments fill the spec, with the defaults written beside them.
      if (ipc::is_main_window(w->label)) {
        // A main window opens further main windows only, shaped like the
        // configured one, on the app's own entry page.
        if (!ipc::is_further_main_window(*label))
          return done(fail("a main window opens only further main windows (labelled \"zemora-\" and a time), not {}",
                           *label));
        auto made = create_window(further_main_window_spec(*label));
        return done(made ? Result<Json>(Json(nullptr)) : Result<Json>(made.error()));
      }
      platform::WindowSpec spec;
      spec.label = *label;
      spec.url = args.value("url", std::string("index.html"));
      spec.title = args.value("title", std::string("Zemora"));
      spec.width = args.value("width", 800.0);
      spec.height = args.value("height", 600.0);
      spec.decorations = args.value("decorations", true);
      spec.transparent = args.value("transparent", false);
      spec.always_on_top = args.value("alwaysOnTop", false);
      spec.visible = args.value("visible", true);
      spec.center = args.value("center", false);
      auto made = create_window(spec);
      return done(made ? Result<Json>(Json(nullptr)) : Result<Json>(made.error()));
    }
  }
  if (plugin == "dialog") return run_dialog(w->window, op, args, std::move(done));
  if (plugin == "policy") {
    if (op == "allow_origin") return allow_origin(w, args, std::move(done));
    if (op == "origins") {
      // What "connect-src" admits now (a page loaded earlier keeps the
      // policy it was served with until it loads again).
      Json list = Json::array();
      for (const auto& [name, sources] : context::parse_csp(security().csp))
        if (name == "connect-src")
          for (const auto& s : sources) list.push_back(s);
      return done(list);
    }
  }
  // The label is copied as the owner, since the window may close while the task runs.
  // on_load_changed drops an owner's previews by the same label.
  if (plugin == "preview") {
    // Registering a folder walks the disk: off the window thread.
    app->runtime().workers().post([this, op, args, owner = w->label, done] {
      if (op == "register") return done(previews->add(args, owner));
      if (op == "unregister") {
        auto removed = previews->remove(args, owner);
        return done(removed ? Result<Json>(Json(nullptr)) : Result<Json>(removed.error()));
      }
      done(fail("plugin:preview|{} is not supported by this host", op));
    });
    return;
  }
  // Must stand before the general shell branch below, which would otherwise take "open" as well.
  if (plugin == "shell" && op == "open") {
    auto address = text_arg(args, "path");
    if (!address) return done(address.error());
    if (!context::shell_open_allowed(*address))
      return done(fail("the address {} may not be opened", *address));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address->c_str(), nullptr, &error)) {
      // The message is copied out before the error that holds it is freed.
      std::string why = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return done(fail("cannot open {}: {}", *address, why));
    }
    return done(Json(nullptr));
  }
  if (plugin == "shell") return run_shell_operation(*app, w->label, op, args, scope, std::move(done));
  (void)scope;
  return done(fail("{} is not supported by this host", key));
}

// A page asks that `origin` be reachable: the host asks the user itself,
// and only their "Allow" widens the policy, stores the origin and opens the
// CORS allow-list of every view. Pages served from then on have it; the
// asking page learns that it must load again to use it.
void DesktopHost::Impl::allow_origin(HostWindow* w, const Json& args, std::function<void(Result<Json>)> done) {
  auto text = text_arg(args, "origin");
  if (!text) return done(text.error());
  auto origin = context::page_origin(*text);
  if (!origin)
    return done(fail("{} is not an address Zemora can allow: give its origin, such as https://api.example.com",
                     *text));
  // An origin the policy already names is confirmed at once: the user is not asked again and
  // nothing is stored.
  if (context::connect_src_names(security(), *origin)) return done(Json{{"allowed", true}, {"origin", *origin}});
  // Copied for the log lines, because `w` may be gone by the time the user answers.
  const std::string label = w->label;
  ask_to_allow_origin(w->window, *origin, [this, origin = *origin, label, done](bool allowed) {
    if (!allowed) {
      log(fmt::format("policy: {} declined for window {}", origin, label));
      return done(Json{{"allowed", false}, {"origin", origin}});
    }
    // Read when the answer comes, not when the question is put, so an origin stored while the
    // dialog was open stays in the list that is written back.
    auto stored = context::load_allowed_origins(app->folders().roaming);
    if (std::find(stored.begin(), stored.end(), origin) == stored.end()) stored.push_back(origin);
    // Saving comes before the policy changes, so after a failed save the running policy is as it
    // was and the page is told why.
    if (auto saved = context::store_allowed_origins(app->folders().roaming, stored); !saved)
      return done(fail("{} was not allowed: the list of allowed addresses could not be saved ({})", origin,
                       saved.message()));
    std::vector<std::string> allowlist;
    {
      // The lock covers the change and the copy of its result, and is released before the views
      // are updated.
      std::lock_guard lock(policy_mu);
      context.config.security = context::with_allowed_origins(context.config.security, {origin});
      allowlist = context.config.security.cors_allowlist;
    }
    std::vector<const char*> cors;
    for (const auto& pattern : allowlist) cors.push_back(pattern.c_str());
    cors.push_back(nullptr);
    for (auto& other : windows) webkit_web_view_set_cors_allowlist(other->view, cors.data());
    log(fmt::format("policy: {} allowed from window {}", origin, label));
    done(Json{{"allowed", true}, {"origin", origin}});
  });
}

void DesktopHost::Impl::request_exit(int code) {
  // The hook refuses the exit by returning true; the loop then goes on and exit_code keeps its old
  // value. Otherwise gtk_main_quit lets gtk_main in run() return.
  bool prevent = hooks.run_event ? hooks.run_event({platform::RunEvent::Kind::ExitRequested, code}) : false;
  if (prevent) return;
  exit_code = code;
  gtk_main_quit();
}

// ---- DesktopHost -------------------------------------------------------------------

namespace {

// The driver asks for a browsing context when its session starts: it gets
// the main window (every window of the app is already one it can reach);
// the app opens no further window on the driver's request.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<DesktopHost::Impl*>(data);
  // A session gets one window: the label is remembered at the first request, and a further request
  // is refused with a null view.
  if (!impl->automation_window.empty()) {
    impl->log("automation: a further window was asked for and refused");
    return nullptr;
  }
  for (const auto& w : impl->windows) {
    if (w->label != "main") continue;
    impl->automation_window = w->label;
    impl->log("automation: the session drives window main");
    return w->view;
  }
  impl->log("automation: no main window to hand to the session");
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<DesktopHost::Impl*>(data);
  const auto& version = impl->context.package.version;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), impl);
  // A new session begins with nothing handed out, so the main window can be given again after an
  // earlier session.
  impl->automation_window.clear();
  impl->log(fmt::format("automation: session {} started", webkit_automation_session_get_id(session)));
}

}  // namespace

// WebKit reads these variables to open its inspector to other programs, so they are cleared for a
// normal run and left alone under automation. Call this before the host is constructed and before
// threads start, as unsetenv must not run alongside getenv in another thread.
void prepare_web_runtime_environment(const HostOptions& options) {
  if (options.automation) return;
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_PIPE"})
    ::unsetenv(name);
}

DesktopHost::DesktopHost(std::shared_ptr<ipc::AppHandle> app, const ipc::CommandRegistry& commands,
                         context::AppContext context, context::AssetTable assets, HostHooks hooks,
                         HostOptions options)
    : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.self = this;
  i.app = app;
  i.context = std::move(context);
  // The origins the user allowed in earlier runs.
  i.context.config.security =
      context::with_allowed_origins(i.context.config.security, context::load_allowed_origins(app->folders().roaming));
  i.assets = std::move(assets);
  // Set before the settings are read below, because their warnings are logged through a hook.
  i.hooks = std::move(hooks);
  // The account service the user set: its pages may reach it.
  {
    auto pages = context::page_config(app->settings());
    i.page_config_json = to_json_text(pages.values);
    // Added on top of the origins stored in earlier runs. No lock is taken, since no page or task
    // uses this object yet.
    i.context.config.security = context::with_allowed_origins(i.context.config.security, pages.origins);
    for (const auto& warning : pages.warnings) i.log("settings: " + warning);
  }
  i.options = options;
  i.main_thread = std::this_thread::get_id();
  i.dispatcher = std::make_unique<ipc::Dispatcher>(commands, app->runtime().commands(),
                                                   app->runtime().workers());
  i.store = std::make_unique<SettingsStore>(app, make_linux_data_protection(app->folders().local));
  // The registry gets the workspace state of a preview's owner through this function, by window
  // label; the lambda holds its own share of the app handle.
  i.previews = std::make_unique<PreviewRegistry>(
      [app](const std::string& owner) { return app->states().get_for_window<guard::ActiveWorkspaceState>(owner); });

  const fs::path data_dir = app->folders().local / "webview";
  const fs::path cache_dir = app->folders().cache / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  i.web_context = webkit_web_context_new_with_website_data_manager(data);
  // The web context holds its own reference to the data manager from here on.
  g_object_unref(data);
  webkit_web_context_set_cache_model(i.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(i.web_context);
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    // Secure keeps the schemes from being blocked as mixed content in a secure page; CORS-enabled
    // lets a page on the app scheme send requests to the ipc scheme, which is another origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The schemes must be known before create_window loads a page from them. No destroy function is
  // given, because the Impl belongs to DesktopHost and not to the context.
  webkit_web_context_register_uri_scheme(i.web_context, kAppScheme, &app_scheme_cb, impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(i.web_context, kIpcScheme, &ipc_scheme_cb, impl_.get(), nullptr);
  // Secure, so the app's pages may frame it; not CORS-enabled and not local:
  // a preview reads nothing beyond its own files.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPreviewScheme);
  webkit_web_context_register_uri_scheme(i.web_context, kPreviewScheme, &preview_scheme_cb, impl_.get(), nullptr);
  g_signal_connect(i.web_context, "download-started", G_CALLBACK(on_download_started), impl_.get());
  if (i.options.automation) {
    webkit_web_context_set_automation_allowed(i.web_context, TRUE);
    g_signal_connect(i.web_context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
  }
  // Notifications are allowed for our own origin only.
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(kAppOrigin);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(i.web_context, allowed, nullptr);
  // Frees the list's cells only; the origin has a reference of its own, dropped next.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

DesktopHost::~DesktopHost() = default;

// Blocks until gtk_main_quit and does not return to its caller. The Exit hook runs before a
// restart, because a successful execv leaves nothing of this program to run it. _exit skips
// destructors and atexit handlers, so a last piece of work belongs in that hook.
void DesktopHost::run() {
  gtk_main();
  if (impl_->hooks.run_event) impl_->hooks.run_event({platform::RunEvent::Kind::Exit, impl_->exit_code});
  if (impl_->exit_code == platform::kRestartExitCode) {
    // A restart replaces this process with a fresh one of the same program.
    std::vector<std::string> argv = process_arguments();
    // execv takes a null-terminated array, here of pointers borrowed from `argv`. "/proc/self/exe"
    // names the running program whatever the first argument or the working directory says.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv("/proc/self/exe", cargv.data());
  }
  ::_exit(0);
}

// Works from other threads too: run_on_window_thread waits, so what the lambda captured by
// reference stays valid. The operations below are built the same way.
std::vector<std::string> DesktopHost::window_labels() {
  std::vector<std::string> out;
  run_on_window_thread([&] {
    for (auto& w : impl_->windows) out.push_back(w->label);
  });
  return out;
}

bool DesktopHost::has_window(std::string_view label) {
  bool found = false;
  run_on_window_thread([&] { found = impl_->find(label) != nullptr; });
  return found;
}

Status DesktopHost::create_window(const platform::WindowSpec& spec) {
  Status result;
  run_on_window_thread([&] { result = impl_->create_window(spec); });
  return result;
}

namespace {
Error no_window(std::string_view label) { return fail("window {} not found", label); }
}  // namespace

// Defines one window operation: it finds the window by label, runs BODY with `w` and `win` in
// reach, and returns a failure when there is no such window. The cast to void quiets a warning
// where BODY uses `w` alone.
#define ZEM_WINDOW_OP(NAME, BODY)                                 \
  Status DesktopHost::NAME(std::string_view label) {              \
    Status result;                                                \
    run_on_window_thread([&] {                                    \
      HostWindow* w = impl_->find(label);                         \
      if (!w) {                                                   \
        result = no_window(label);                                \
        return;                                                   \
      }                                                           \
      GtkWindow* win = GTK_WINDOW(w->window);                     \
      (void)win;                                                  \
      BODY;                                                       \
    });                                                           \
    return result;                                                \
  }

// Of these six, close destroys the widget directly: on_delete and its CloseRequested hook are
// passed over and on_destroy follows. The page's own close, in window_op, can be prevented. An
// unknown label is the one failure they report.
ZEM_WINDOW_OP(show, gtk_widget_show(w->window))
ZEM_WINDOW_OP(hide, gtk_widget_hide(w->window))
ZEM_WINDOW_OP(unminimize, gtk_window_deiconify(win))
ZEM_WINDOW_OP(minimize, gtk_window_iconify(win))
ZEM_WINDOW_OP(set_focus, gtk_window_present_with_time(win, GDK_CURRENT_TIME))
ZEM_WINDOW_OP(close, gtk_widget_destroy(w->window))
#undef ZEM_WINDOW_OP

Status DesktopHost::center(std::string_view label) {
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) {
      result = no_window(label);
      return;
    }
    GtkWindow* win = GTK_WINDOW(w->window);
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // A window that is not realized is on no monitor yet, so the primary one is taken; if there is
    // none, the first.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
      result = fail("no monitor to centre {} on", label);
      return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    // With a work area of 1920 by 1040 at (0, 40) and a window of 800 by 600, x is 560 and y is 40
    // + 220 = 260. For a window larger than the area the offset would be negative; it becomes 0,
    // so the top left corner stays in sight.
    gtk_window_move(win, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
  });
  return result;
}

Result<bool> DesktopHost::is_visible(std::string_view label) {
  // Result<bool> needs a value to begin with; the lambda replaces it on both branches.
  Result<bool> result = false;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) result = no_window(label);
    else result = bool(gtk_widget_is_visible(w->window));
  });
  return result;
}

Result<platform::PhysicalSize> DesktopHost::inner_size(std::string_view label) {
  Result<platform::PhysicalSize> result = platform::PhysicalSize{};
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) {
      result = no_window(label);
      return;
    }
    // Physical pixels, while set_size takes logical ones. At scale 2 a window set to 800 by 600
    // reports 1600 by 1200, so a caller that feeds one into the other must divide by scale_factor.
    int s = gtk_widget_get_scale_factor(w->window);
    result = platform::PhysicalSize{gtk_widget_get_allocated_width(w->window) * s,
                                    gtk_widget_get_allocated_height(w->window) * s};
  });
  return result;
}

Result<double> DesktopHost::scale_factor(std::string_view label) {
  Result<double> result = 1.0;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) result = no_window(label);
    else result = double(gtk_widget_get_scale_factor(w->window));
  });
  return result;
}

Status DesktopHost::set_position(std::string_view label, double x, double y) {
  // Tested before lround, which has no defined result for NaN or infinity. Halves round away from
  // zero: 10.5 gives 11 and -10.5 gives -11. Negative positions are accepted.
  if (!std::isfinite(x) || !std::isfinite(y)) return fail("window position must be finite");
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) result = no_window(label);
    else gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  });
  return result;
}

Status DesktopHost::set_size(std::string_view label, double width, double height) {
  // The test is on the value before rounding, so 0.6 is refused although it would round to 1.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1)
    return fail("window size must be positive");
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) {
      result = no_window(label);
      return;
    }
    // A resize request alone is only a wish for the default size while the
    // window is unmapped; both keep the size whichever state it is in.
    const int wi = static_cast<int>(std::lround(width)), he = static_cast<int>(std::lround(height));
    gtk_window_set_default_size(GTK_WINDOW(w->window), wi, he);
    gtk_window_resize(GTK_WINDOW(w->window), wi, he);
  });
  return result;
}

// A request to the window manager; the is_always_on_top operation in window_op reads back the
// state the window really has.
Status DesktopHost::set_always_on_top(std::string_view label, bool on_top) {
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) result = no_window(label);
    else gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
  });
  return result;
}

// Sets the same input shape as set_input_region, so whichever of the two was called last is in
// force.
Status DesktopHost::set_ignore_cursor(std::string_view label, bool ignore) {
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) {
      result = no_window(label);
      return;
    }
    // The shape belongs to the native window, so one is created here if the window has not been
    // shown yet.
    gtk_widget_realize(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) {
      result = fail("window {} has no X window", label);
      return;
    }
    // An empty X input shape lets every click through; no shape restores
    // the whole window.
    if (ignore) {
      cairo_region_t* none = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, none, 0, 0);
      cairo_region_destroy(none);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  });
  return result;
}

// The shape is the union of the rectangles, so they may overlap. An empty list gives an empty
// shape and clicks pass through the whole window; set_ignore_cursor with false brings it back.
Status DesktopHost::set_input_region(std::string_view label, const std::vector<InputRect>& rects) {
  Status result;
  run_on_window_thread([&] {
    HostWindow* w = impl_->find(label);
    if (!w) {
      result = no_window(label);
      return;
    }
    gtk_widget_realize(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) {
      result = fail("window {} has no X window", label);
      return;
    }
    // The X server tests every click against this shape itself, so a click
    // inside a rectangle reaches the window at once and one outside lands
    // on the window below. Edges belong to the rectangle: the far edge's
    // pixel is part of it.
    cairo_region_t* shape = cairo_region_create();
    for (const auto& r : rects) {
      const double left = std::floor(r.x), top = std::floor(r.y);
      // For x = 10.2 and a width of 5, left is 10 and right is floor(15.2) + 1 = 16, so the box is
      // 6 wide and covers pixels 10 to 15. A rectangle of width 0 still covers one pixel.
      const double right = std::floor(r.x + r.width) + 1, bottom = std::floor(r.y + r.height) + 1;
      // 1 << 20 is 1,048,576, far beyond a real screen. Clamping before the conversion keeps both
      // the edges and their difference within int.
      const double lim = 1 << 20;
      cairo_rectangle_int_t box{int(std::clamp(left, -lim, lim)), int(std::clamp(top, -lim, lim)), 0, 0};
      box.width = int(std::clamp(right, -lim, lim)) - box.x;
      box.height = int(std::clamp(bottom, -lim, lim)) - box.y;
      // A rectangle turned inside out by a negative size, or flattened by the clamp, is left out.
      if (box.width > 0 && box.height > 0) cairo_region_union_rectangle(shape, &box);
    }
    gdk_window_input_shape_combine_region(gdk, shape, 0, 0);
    cairo_region_destroy(shape);
  });
  return result;
}

// create_window makes the same test for a transparent window, so a caller can learn beforehand
// whether one would be see-through.
Result<bool> DesktopHost::is_composited() {
  Result<bool> result = false;
  run_on_window_thread([&] {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) result = fail("no display is open");
    else result = bool(gdk_screen_is_composited(screen));
  });
  return result;
}

namespace {
platform::DisplayInfo display_info(GdkMonitor* monitor) {
  platform::DisplayInfo d;
  // Place and size become physical pixels by the monitor's own scale: 1920 by 1080 at scale 2 is
  // 3840 by 2160. The floor of 1 keeps a scale of 0 from wiping out the numbers.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle g, area;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &area);
  if (const char* model = gdk_monitor_get_model(monitor); model && *model) d.name = model;
  d.x = g.x * scale;
  d.y = g.y * scale;
  // Raised to 0 first, as the cast to unsigned would turn -1 into 4294967295.
  d.width = static_cast<std::uint32_t>(std::max(0, g.width * scale));
  d.height = static_cast<std::uint32_t>(std::max(0, g.height * scale));
  d.work_x = area.x * scale;
  d.work_y = area.y * scale;
  d.work_width = static_cast<std::uint32_t>(std::max(0, area.width * scale));
  d.work_height = static_cast<std::uint32_t>(std::max(0, area.height * scale));
  d.scale = scale;
  return d;
}
}  // namespace

Result<std::vector<platform::DisplayInfo>> DesktopHost::displays() {
  Result<std::vector<platform::DisplayInfo>> result = std::vector<platform::DisplayInfo>{};
  run_on_window_thread([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      result = fail("no display is open");
      return;
    }
    std::vector<platform::DisplayInfo> all;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) all.push_back(display_info(m));
    result = std::move(all);
  });
  return result;
}

Result<std::optional<platform::DisplayInfo>> DesktopHost::primary_display() {
  Result<std::optional<platform::DisplayInfo>> result = std::optional<platform::DisplayInfo>{};
  run_on_window_thread([&] {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) {
      result = fail("no display is open");
      return;
    }
    // X has no primary output until one is chosen; the first output is then
    // the one the desktop shows its panels on.
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    // With no monitor at all the result stays an empty optional, which is a success; a failure
    // means that no display is open.
    if (m) result = std::optional<platform::DisplayInfo>(display_info(m));
  });
  return result;
}

// Does not report the outcome: the run_event hook may still refuse the exit.
void DesktopHost::request_exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code] { impl->request_exit(code); });
}

void DesktopHost::run_on_window_thread(std::function<void()> fn) {
  // The window thread must not wait for itself, so it runs the function in place.
  if (std::this_thread::get_id() == impl_->main_thread) {
    fn();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  // Capturing by reference works because this thread waits below until the function has run. A
  // caller must not hold a lock that the window thread needs, and the loop has to be running, or
  // the wait may not end.
  post_to_main([&] {
    fn();
    done.set_value();
  });
  future.wait();
}

// The payload becomes text on the calling thread, so the caller's Json is not needed after this
// returns. What the page's listeners do with the event is not awaited.
void DesktopHost::emit(std::string_view event, const Json& payload) {
  Impl* impl = impl_.get();
  post_to_main([impl, e = std::string(event), p = to_json_text(payload)] { impl->deliver("", e, p); });
}

void DesktopHost::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  Impl* impl = impl_.get();
  post_to_main([impl, l = std::string(label), e = std::string(event), p = to_json_text(payload)] {
    // deliver reads an empty target as all windows, so an empty label is dropped here and does not
    // become a broadcast.
    if (!l.empty()) impl->deliver(l, e, p);
  });
}

// Asks the loaded library for its version, which can differ from the one the program was built
// against.
std::string web_runtime_line() {
  return fmt::format("webkitgtk-runtime={}.{}.{}", webkit_get_major_version(),
                     webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace zem::platform::linux_host
