// The floor for start-up and memory: a GTK window holding one WebKitGTK web view (drawn without
// accelerated compositing, as the app draws). bench/run builds it with the system compiler and measures it
// as it measures the app.
//   empty_view            shows an empty page, the window shown once the web process has loaded it;
//   empty_view FOLDER     shows FOLDER/index.html, a static page whose files are served from memory by a
//                         custom scheme as the app serves its own. The page sets its title to "ready" once it
//                         may be shown and to "painted" after its first frame in view; the window is shown at
//                         "ready", and the window's mapping and "painted" are written to standard error as
//                         "pelmora-startup: PHASE MICROSECONDS" (monotonic clock), as the app's trace writes them.
#include <gtk/gtk.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char* snapshot_dir = NULL;

static void mark(const char* phase) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  fprintf(stderr, "pelmora-startup: %s %lld\n", phase, (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
  fflush(stderr);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED && snapshot_dir == NULL) gtk_widget_show(GTK_WIDGET(window));
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer window) {
  (void)spec;
  const char* title = webkit_web_view_get_title(view);
  if (title == NULL) return;
  if (strcmp(title, "ready") == 0) {
    mark("show-request");
    gtk_widget_show(GTK_WIDGET(window));
  }
  if (strcmp(title, "painted") == 0) mark("page-painted");
}

static gboolean on_map(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window, (void)event, (void)data;
  mark("window-mapped");
  return FALSE;
}

static const char* content_type(const char* path) {
  const char* dot = strrchr(path, '.');
  if (dot == NULL) return "application/octet-stream";
  if (strcmp(dot, ".html") == 0) return "text/html";
  if (strcmp(dot, ".css") == 0) return "text/css";
  if (strcmp(dot, ".woff2") == 0) return "font/woff2";
  return "application/octet-stream";
}

// The whole file is read, then handed over from memory, as the app hands over its decompressed files.
static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == NULL || strcmp(path, "/") == 0 || strcmp(path, "") == 0) path = "/index.html";
  gchar* file = strstr(path, "..") == NULL ? g_build_filename(snapshot_dir, path, NULL) : NULL;
  gchar* text = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (file == NULL || !g_file_get_contents(file, &text, &length, &error)) {
    if (error == NULL) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GBytes* bytes = g_bytes_new_take(text, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, content_type(path));
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_free(file);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) snapshot_dir = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Empty view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (snapshot_dir != NULL) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "snapshot", on_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "snapshot");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "snapshot");
  }
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  if (snapshot_dir != NULL) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "snapshot://localhost/index.html");
  else webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>empty</title><body></body>", NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_main();
  return 0;
}
