/*
 * Hosts the page in a GTK window with a WebKit view and links it to the program. Page files come
 * from the embedded assets through a custom URI scheme, and script messages arrive as JSON text
 * that is either dispatched to the command table or handled here as a shell operation. Replies and
 * events return to the page on the GTK main thread, queued there when they start elsewhere.
 * Shell::run fixes the order: build the widgets, restore the window's placement, start the load,
 * run setup, then enter the main loop. Impl holds the widgets and the state that their callbacks
 * share.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "json/strict_parse.hpp"
#include "json/write_text.hpp"
#include "logging/log.hpp"
#include "logging/panic.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_thread.hpp"
#include "shell/opener.hpp"
#include "shell/portal_theme.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window_state.hpp"
#include "util/paths.hpp"

namespace pelmora {

namespace {
constexpr std::string_view kOrigin = "pelmora://localhost/";
// Above this the web process frees its caches and collects garbage more eagerly.
constexpr guint kWebProcessMemoryLimitMb = 256;

// How often a script function must run before the web process's engine compiles it: to machine code
// after four times the engine's own count, with its optimizing tier after ten times. The page's one-off
// work (mounting the views, loading the code editor's bundle) then stays in the interpreter, whose
// bookkeeping is far smaller than compiled code, while code that really runs hot (scrolling a grid, a
// large layout) is compiled within moments all the same.
constexpr std::array<std::pair<const char*, const char*>, 5> kScriptEngineTiers{{
    {"JSC_thresholdForJITAfterWarmUp", "2000"},
    {"JSC_thresholdForJITSoon", "400"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "10000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "10000"},
    {"JSC_thresholdForOptimizeSoon", "10000"},
}};

// substr clamps the length, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

log::Level page_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  if (level == "trace") return log::Level::Trace;
  // Unknown level names are logged as info rather than dropped.
  return log::Level::Info;
}
}  // namespace

struct Shell::Impl {
  Shell* shell = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Stays empty when there is no config folder; saving and restoring then do nothing.
  std::optional<std::filesystem::path> window_state_file;
  // Width, height and position here are those of the normal window, kept unchanged while it is
  // maximized or fullscreen.
  WindowState last_state;
  // Id of the pending save timer, or 0 when none is waiting.
  guint save_timer = 0;
  bool commands_held = false;
  // Invoke requests that arrived while commands were held, in order of arrival.
  std::vector<IpcRequest> held_requests;
  // Backs the window icon's pixbuf, which points into this buffer without copying it, so it must
  // outlive the icon.
  std::vector<unsigned char> icon_pixels;

  // ---- serving the page ----
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // The scheme is registered without regard to host, so other hosts reach this handler too and
    // have to be turned away here.
    if (!starts_with(uri, "pelmora://localhost/") && uri != "pelmora://localhost") {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // A missing or empty path counts as the root, and the root is served as the index page.
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (path == "/") path = "/index.html";
    if (startup_trace_enabled()) {
      if (path == "/index.html") startup_mark("html-served");
      if (path.ends_with(".js")) startup_mark("entry-script-served");
    }
    auto asset = serve_asset(impl->shell->context_.assets, path);
    if (!asset) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // The decompressed bytes are handed over as they are; the stream owns them until the web view has read them.
    const auto length = static_cast<gint64>(asset->body.size());
    // The length is read before this move, which leaves the old body unspecified. The string
    // object itself is boxed because a short body can live inside the object, and its address must
    // hold until the free function runs.
    auto body = std::make_unique<std::string>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer owned) { const std::unique_ptr<std::string> done(static_cast<std::string*>(owned)); }, body.get());
    (void)body.release();  // owned by the bytes now
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    // The policy header goes only on the document; scripts, styles and other types get the content
    // type and nosniff headers alone.
    if (asset->mime == "text/html")
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  impl->shell->context_.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Only the app's own origin may be shown; every other navigation or new window is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // FALSE leaves response decisions to WebKit's default handling. The other types carry a
    // navigation action, which the cast below relies on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request has a different type, so it is refused even when its address is within
    // the app's origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && starts_with(uri, kOrigin)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // ---- IPC ----
  // The reply's text: {"ok":value} or {"err":value}, around the value's own JSON text.
  static std::string envelope_text(bool ok, std::string text) {
    // The text must already be valid JSON, since it is not escaped here: true with 5 gives
    // {"ok":5}, and false with "no" in quotes gives {"err":"no"}.
    text.insert(0, ok ? R"({"ok":)" : R"({"err":)");
    text.push_back('}');
    return text;
  }

  // Main thread only; answers once and lets go of the page's context and reply.
  static void answer_text(JSCContext* js, WebKitScriptMessageReply* reply, const std::string& text) {
    // The page receives one string holding the JSON text, not an object, and has to parse it
    // itself.
    JSCValue* str = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, str);
    g_object_unref(str);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(value);
    // The answer may come long after this handler returns, so both objects are kept alive here and
    // released by answer_text. Each path must therefore answer exactly once: no answer leaks them
    // and leaves the page waiting, a second one uses released objects.
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    auto answer = [js, reply](bool ok, const nlohmann::ordered_json& v) {
      answer_text(js, reply, envelope_text(ok, json::dump_text(v)));
    };
    // Checks the address the view shows now, before any of the message is read.
    const char* current = webkit_web_view_get_uri(impl->view);
    if (current == nullptr || !starts_with(current, kOrigin)) {
      answer(false, "IPC is only open to the application's own page");
      return TRUE;
    }
    // The string is a copy owned here, freed on both the failing and the normal path. A message
    // that isn't a string is parsed as null and then fails the object check.
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    json::NotedText parsed;
    try {
      parsed = json::parse_text_noting_duplicates(text ? text : "null");
    } catch (const json::ReadError& e) {
      g_free(text);
      answer(false, fmt::format("malformed IPC message: {}", e.what()));
      return TRUE;
    }
    g_free(text);
    const nlohmann::ordered_json& msg = parsed.value;
    if (!msg.is_object() || !msg.contains("kind")) {
      answer(false, "malformed IPC message");
      return TRUE;
    }
    for (const auto& d : parsed.duplicates) {
      // An empty path marks a duplicate in the message object itself, which refuses the message.
      // Deeper duplicates are passed on with an invoke request through note_duplicate_args.
      if (!d.path.empty()) continue;
      answer(false, fmt::format("malformed IPC message: duplicate field `{}`", d.key));
      return TRUE;
    }
    const auto kind = msg.value("kind", "");
    if (kind == "invoke") {
      IpcRequest request;
      request.command = msg.value("command", "");
      // A command sent without args gets an empty object as its payload, not null.
      request.payload = msg.contains("args") ? msg["args"] : nlohmann::ordered_json::object();
      note_duplicate_args(request, parsed.duplicates, {"args"});
      // The responder may be called from any thread; the answer's text is written there (a large result
      // never holds up the main thread), and the reply goes out on the main thread.
      request.responder = Responder::to_text([js, reply](bool ok, std::string value) {
        auto text = envelope_text(ok, std::move(value));
        // The thread that is running the main loop owns the default context. A command that
        // answers during dispatch replies at once; an answer from a worker thread is queued
        // instead.
        if (g_main_context_is_owner(g_main_context_default())) {
          answer_text(js, reply, text);
        } else {
          run_on_main([js, reply, text = std::move(text)] { answer_text(js, reply, text); });
        }
      });
      // A held request keeps its responder, so the page's call stays pending until
      // release_commands dispatches it. Shell requests below are not held.
      if (impl->commands_held) {
        impl->held_requests.push_back(std::move(request));
        return TRUE;
      }
      impl->shell->commands_->dispatch(std::move(request), impl->shell->states_, impl->shell->shared_from_this());
      return TRUE;
    }
    if (kind == "shell") {
      // Shared so that a file chooser can still answer after this handler has returned.
      impl->on_shell_request(msg, std::make_shared<decltype(answer)>(answer));
      return TRUE;
    }
    answer(false, "malformed IPC message");
    return TRUE;
  }

  template <class Answer>
  void on_shell_request(const nlohmann::ordered_json& msg, std::shared_ptr<Answer> answer) {
    const auto op = msg.value("op", "");
    // Trace marks are taken before the permission check, and only while tracing is on; otherwise
    // "trace" has to pass page_may_call like any other operation.
    if (op == "trace" && startup_trace_enabled()) {
      startup_mark(msg.value("phase", "page"));
      (*answer)(true, nullptr);
      return;
    }
    // This check decides what reaches the branches below. The last branch treats whatever is left
    // as a file chooser, so a newly permitted operation needs its own branch or it would open one.
    if (!page_may_call(op)) {
      (*answer)(false, fmt::format("shell operation {} is not allowed", op));
      return;
    }
    if (op == "show") {
      startup_mark("show-request");
      // The page must name the configured window label; a missing label counts as empty and is
      // refused unless that is the label.
      if (msg.value("label", "") != shell->context_.window.label) {
        (*answer)(false, "window not found");
        return;
      }
      // With showing withheld the page still gets a success answer, so it carries on as if the
      // window were visible.
      if (!shell->options_.withhold_show) gtk_widget_show(window);
      (*answer)(true, nullptr);
    } else if (op == "log") {
      std::string target = "webview";
      // A location that isn't a string is ignored and the plain target is kept; a string such as
      // "grid" gives "webview::grid".
      if (msg.contains("location") && msg["location"].is_string())
        target = fmt::format("webview::{}", msg["location"].get<std::string>());
      const auto level = page_level(msg.value("level", "info"));
      const auto message =
          msg.contains("message") && msg["message"].is_string() ? msg["message"].get<std::string>() : std::string();
      if (log::enabled(level, target)) log::write(level, target, message);
      (*answer)(true, nullptr);
    } else {
      // Only "save-dialog" selects saving.
      const auto kind = op == "save-dialog" ? DialogKind::Save : DialogKind::Open;
      // Converts the ordered JSON to the plain type the choosers take, by way of text. Exceptions
      // are off, so a parse failure would give a discarded value instead of throwing.
      const nlohmann::json options =
          nlohmann::json::parse(msg.contains("options") ? msg["options"].dump() : std::string("{}"), nullptr, false);
      if (shell->options_.dialog_answer_file) {
        // An answer file replaces the chooser altogether. Either way a cancelled choice reaches
        // the page as a successful null, not as an error.
        auto path = scripted_dialog_answer(*shell->options_.dialog_answer_file, kind, options);
        (*answer)(true, path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
        return;
      }
      show_file_dialog(GTK_WINDOW(window), kind, options, [answer](std::optional<std::string> path) {
        (*answer)(true, path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
      });
    }
  }

  // ---- window state ----
  void capture_state() {
    GdkWindow* gdk = gtk_widget_get_window(window);
    const bool maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    bool fullscreen = false;
    // There is no GDK window before the widget is realized; the state then counts as not
    // fullscreen.
    if (gdk != nullptr) fullscreen = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    last_state.maximized = maximized;
    last_state.fullscreen = fullscreen;
    last_state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    // Size and position are taken only from the normal window. If it was 900 by 600 and is then
    // maximized, the file records maximized with 900 by 600, so leaving that state after a restart
    // returns to the old size.
    if (!maximized && !fullscreen) {
      gtk_window_get_size(GTK_WINDOW(window), &last_state.width, &last_state.height);
      gtk_window_get_position(GTK_WINDOW(window), &last_state.x, &last_state.y);
    }
  }

  void save_state_now() {
    // A hidden window isn't saved, so geometry events before the first show can't overwrite the
    // stored placement.
    if (!window_state_file || !gtk_widget_get_visible(window)) return;
    capture_state();
    auto saved = save_window_state(*window_state_file, shell->context_.window.label, last_state);
    if (!saved.ok()) log::warn(log::target::app, "couldn't save the window state: {}", saved.error().display());
  }

  void schedule_save() {
    // Each event restarts the wait, so a drag writes the file once: events at 0, 100 and 200 ms
    // lead to one save at about 500 ms.
    if (save_timer != 0) g_source_remove(save_timer);
    save_timer = g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);
          // Cleared because this source ends with the callback; a stale id would make the next
          // schedule_save remove a source that no longer exists.
          impl->save_timer = 0;
          impl->save_state_now();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void restore_state() {
    if (!window_state_file) return;
    auto state = load_window_state(*window_state_file, shell->context_.window.label);
    if (!state) return;
    // Seeds the normal geometry, so a window that starts maximized and is closed that way keeps
    // its earlier size in the file.
    last_state = *state;
    const auto& cfg = shell->context_.window;
    // A saved size below the configured minimum is raised to it: with a minimum of 800, a stored
    // width of 640 becomes 800.
    gtk_window_resize(GTK_WINDOW(window), std::max(state->width, cfg.min_width),
                      std::max(state->height, cfg.min_height));
    gtk_window_move(GTK_WINDOW(window), state->x, state->y);
    gtk_window_set_decorated(GTK_WINDOW(window), state->decorated);
    // Maximizing comes after the resize and move, so that the restored size and position remain
    // the ones to return to.
    if (state->maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (state->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  }

  // ---- automation ----
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // Automation drives the view that already exists instead of getting a new one.
    return static_cast<Impl*>(data)->view;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Pelmora");
    const auto& v = impl->shell->context_.semver;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
  }

  // Creates the web context, content manager and settings first because the view takes them at
  // construction, then the window around it. Nothing is loaded here and the window stays hidden.
  // The signal handlers get this Impl as their data, so it must outlive the widgets.
  void build() {
    const auto& cfg = shell->context_.window;
    // The page's storage lives in the program's own data and cache folders.
    std::string data_base, cache_base;
    // A folder that can't be determined leaves its base empty, which is passed as null below so
    // that WebKit uses its own default location.
    if (auto d = data_dir(); d.ok()) data_base = (*d / "webview").string();
    if (auto h = home_dir(); h.ok()) {
      // Only an absolute XDG_CACHE_HOME is used; an unset or relative one falls back to .cache in
      // the home folder.
      const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
      cache_base = ((xdg_cache != nullptr && xdg_cache[0] == '/') ? std::filesystem::path(xdg_cache) : *h / ".cache") /
                   kAppIdentifier / "webview";
    }
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_base.empty() ? nullptr : data_base.c_str(), "base-cache-directory",
        cache_base.empty() ? nullptr : cache_base.c_str(), nullptr);
    // One local document that never navigates: no page cache of visited pages, the smallest caches, and
    // the web process asked to give memory back well before the machine runs short (never killed).
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    // The data manager and the memory settings can be given only while the context is being
    // constructed, so both have to be ready before this call.
    web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                  "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Must be registered before run loads the page, whose address uses this scheme.
    webkit_web_context_register_uri_scheme(web_context, "pelmora", on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Treats the scheme like https where mixed content is judged; the next call lets it take part
    // in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, "pelmora");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pelmora");
    if (shell->options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string script = kBridgeScript;
    // The extra pieces are appended to the bridge script, so they run after it in the same
    // injection, before the page's own scripts and in the top frame only.
    if (startup_trace_enabled()) script += kStartupTraceScript;
    if (shell->options_.force_render_error) script += "\nwindow.__PELMORA_TEST_RENDER_ERROR__ = true;";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    // The name registered here must match the detail after "::" in the signal below, or messages
    // from the page would never reach on_script_message.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pelmora", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::pelmora", G_CALLBACK(on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // What the page never uses stays off. Without accelerated compositing the view draws in software
    // straight into the window: no GL compositor in the web process, no tiles or GL surfaces kept.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation",
                                        shell->options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    // Turns bytes into GTK's range of 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2.
    GdkRGBA bg{cfg.background[0] / 255.0, cfg.background[1] / 255.0, cfg.background[2] / 255.0,
               cfg.background[3] / 255.0};
    webkit_web_view_set_background_color(view, &bg);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(
        view, "close",
        G_CALLBACK(+[](WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Impl*>(data)->window); }), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    icon_pixels = shell->context_.window_icon;
    // Expects 32 by 32 pixels of four bytes, 4096 in total, with rows of 128 bytes. Any other size
    // leaves the icon unset, since the pixbuf would otherwise read with the wrong layout.
    if (icon_pixels.size() == std::size_t{32} * 32 * 4) {
      GdkPixbuf* icon =
          gdk_pixbuf_new_from_data(icon_pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    // Paints the window in the page's background colour, without its alpha: 30, 30, 30 becomes
    // #1e1e1e.
    const auto css_text = fmt::format("window {{ background-color: #{:02x}{:02x}{:02x}; }}", cfg.background[0],
                                      cfg.background[1], cfg.background[2]);
    gtk_css_provider_load_from_data(css, css_text.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Shows the view inside the still hidden window, so showing the window later is enough to
    // reveal both.
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<Impl*>(data)->schedule_save();
                       // FALSE passes the event on, so GTK still does its own handling.
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState*, gpointer data) -> gboolean {
                       static_cast<Impl*>(data)->schedule_save();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       // Saves at once while the window still exists, since a pending timer might
                       // not fire before the loop ends. FALSE then lets GTK destroy the window.
                       static_cast<Impl*>(data)->save_state_now();
                       return FALSE;
                     }),
                     this);
    if (startup_trace_enabled()) {
      g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         startup_mark("window-mapped");
                         return FALSE;
                       }),
                       nullptr);
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_STARTED) startup_mark("web-process-up");
                       }),
                       nullptr);
    }
    // Ending the main loop here is what lets run return.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  }

  // The window follows the desktop's colour scheme, read from the portal off the main thread.
  void follow_portal_theme() {
    // The thread captures nothing from Impl, so it may outlive the shell. The portal can take up
    // to the default 500 ms to answer, which would otherwise delay the window.
    std::thread([] {
      set_current_thread_name("portal-theme");
      const auto scheme = read_portal_color_scheme();
      // Without a preference the GTK setting keeps the value it already had.
      if (scheme == ColorScheme::NoPreference) return;
      // GTK may be used only from the main thread, so the result is queued there.
      run_on_main([scheme] {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     scheme == ColorScheme::Dark ? TRUE : FALSE, nullptr);
      });
    }).detach();
  }
};

void set_web_process_environment() {
  // The last argument keeps a variable that is already set. Call this before the web process
  // starts, because a child gets its environment at launch, and before other threads exist,
  // because setenv can race with their reads.
  for (const auto& [name, value] : kScriptEngineTiers) ::setenv(name, value, 0);
}

ShellOptions shell_options_from(int argc, char** argv) {
  ShellOptions o;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  // The test variables are read only after this return, so without --automation they have no
  // effect.
  if (!o.automation) {
    // Without automation the program never opens an inspector port, whatever the environment says.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    return o;
  }
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  // Only the exact text "1" turns this on; "true" or "0" leaves it off.
  o.withhold_show = env("PELMORA_TEST_WITHHOLD_SHOW") == std::optional<std::string>("1");
  if (auto f = env("PELMORA_TEST_DIALOG_ANSWER_FILE")) o.dialog_answer_file = *f;
  o.force_render_error = env("PELMORA_TEST_RENDER_ERROR") == std::optional<std::string>("1");
  return o;
}

std::shared_ptr<Shell> Shell::create(AppContext context, std::shared_ptr<const CommandTable> commands,
                                     ShellOptions options) {
  // The shell has to be owned by a shared_ptr, because command dispatch and emit call
  // shared_from_this.
  return std::shared_ptr<Shell>(new Shell(std::move(context), std::move(commands), options));  // NOLINT: private ctor
}

Shell::Shell(AppContext context, std::shared_ptr<const CommandTable> commands, ShellOptions options)
    : context_(std::move(context)),
      commands_(std::move(commands)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {
  // A plain back pointer; the shell owns Impl and so outlives it.
  impl_->shell = this;
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
Shell::~Shell() = default;

// Call from the thread that is to be the GTK main thread. It blocks until the window is destroyed.
int Shell::run(const std::function<void(Shell&)>& setup) {
  gtk_init(nullptr, nullptr);
  startup_mark("gtk-ready");
  impl_->build();
  startup_mark("window-built");
  impl_->follow_portal_theme();
  // Set before restore_state, which reads it.
  if (auto dir = config_dir(); dir.ok()) impl_->window_state_file = *dir / ".window-state.json";
  impl_->restore_state();
  // The web process starts now and loads the page while the setup step runs. Its requests (the page's
  // files, IPC) are all answered on this thread's main loop, which runs only once setup has returned:
  // no command can run before then.
  webkit_web_view_load_uri(impl_->view, context_.window.url.c_str());
  startup_mark("load-requested");
  setup(*this);
  startup_mark("setup-done");
  gtk_main();
  return 0;
}

void Shell::hold_commands() { impl_->commands_held = true; }

void Shell::release_commands() {
  // Cleared before dispatching, so a request that arrives meanwhile goes straight to its command
  // instead of into the list.
  impl_->commands_held = false;
  // The list is moved out first, so the loop walks a vector that nothing else can change, in order
  // of arrival.
  auto held = std::move(impl_->held_requests);
  impl_->held_requests.clear();
  for (auto& request : held) commands_->dispatch(std::move(request), states_, shared_from_this());
}

bool Shell::window_visible() {
  // Blocks until the main loop has run the check. Calling it on the main thread, including from
  // setup, would wait forever.
  return call_on_main([this] { return impl_->window != nullptr && gtk_widget_get_visible(impl_->window) == TRUE; });
}

void Shell::show_window() {
  // Returns before the window is shown. Unlike the page's own request, this ignores withhold_show.
  run_on_main([this] {
    if (impl_->window != nullptr) gtk_widget_show(impl_->window);
  });
}

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The name and payload are copied as text on the calling thread, so the caller's values may go
  // away at once. Invalid UTF-8 is replaced instead of throwing, and the captured pointer keeps
  // the shell alive until the work has run.
  run_on_main([self = shared_from_this(), name = std::string(event),
               text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
    if (self->impl_->view == nullptr) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    // Name and payload travel as arguments, not as script source, so they need no escaping. The
    // payload arrives as JSON text. If the bridge object isn't there the event is dropped, and no
    // callback reports the outcome.
    webkit_web_view_call_async_javascript_function(
        self->impl_->view, "return window.__PELMORA__ && window.__PELMORA__.__emit(name, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Waits for xdg-open to exit, so a call on the main thread stalls the window meanwhile.
Result<Unit> Shell::open_path(const std::filesystem::path& path) { return open_with_default_handler(path); }

}  // namespace pelmora
