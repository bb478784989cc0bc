// The smallest WebKitGTK program that does what the app's start does: one
// window, one web view, a one-line page from a custom scheme. The page tells
// the program when it has painted; with --idle the program stays open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

const char kPage[] =
    "<!doctype html><body style='background:#246'><script>requestAnimationFrame(() => "
    "requestAnimationFrame(() => webkit.messageHandlers.painted.postMessage('')))</script>";
bool g_idle = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void painted(WebKitUserContentManager*, JSCValue*, gpointer) {
  g_print("painted\n");
  if (!g_idle) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  g_idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
  g_signal_connect(ucm, "script-message-received::painted", G_CALLBACK(painted), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
