#include "main_window.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app_identity.h"
#include "assets.h"
#include "close_question.h"
#include "csp.h"
#include "download_dialog.h"
#include "letter_link.h"
#include "work/loader.h"
#include "window_icon.h"

namespace ilvara::host {
namespace {

// Hands a task to the GTK main loop.
void to_main_thread(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// --- assets -----------------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto r = std::make_unique<AssetResponse>(
      route_asset(embedded_assets(), webkit_uri_scheme_request_get_uri(request), app->production_policy));
  const gsize size = r->body.size();
  const void* bytes = r->body.data();
  GBytes* body = g_bytes_new_with_free_func(bytes, size, [](gpointer p) { delete static_cast<AssetResponse*>(p); },
                                            r.get());
  AssetResponse* owned = r.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime = owned->content_type.substr(0, owned->content_type.find(';'));
  webkit_uri_scheme_response_set_status(response, owned->status, soup_status_get_phrase(owned->status));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", owned->content_type.c_str());
  for (const auto& [name, value] : owned->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// --- bridge -----------------------------------------------------------------------------------

// The page's commands, made when it first calls one (the work module loads then). Null, with the reason,
// when the module cannot be loaded: every call is refused with it.
work::Commands* page_commands(App& app, std::string& why) {
  if (!app.commands) {
    auto api = work::load();
    if (auto* failure = std::get_if<std::string>(&api)) {
      why = *failure;
      return nullptr;
    }
    app.commands.reset(std::get<const work::Api*>(api)->make_commands(std::move(app.work_setup)));
  }
  return app.commands.get();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_web_view_get_uri(app->view);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto respond = [reply, context](const std::string& answer) {
    JSCValue* result = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  std::string why;
  if (work::Commands* commands = page_commands(*app, why)) {
    commands->handle(uri ? uri : "", text, std::move(respond));
  } else {
    respond(answer_json(bridge_refusal(why)));
  }
  return TRUE;
}

// --- policy -----------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // shown or downloaded as WebKit decides
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (decide_navigation(app->origin, target ? target : "", new_window,
                            webkit_navigation_action_is_user_gesture(action))) {
    case Navigation::allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::open_in_browser: {
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(app->window), target, GDK_CURRENT_TIME, &error)) {
        g_warning("cannot open %s in the browser: %s", target, error->message);
        g_error_free(error);
      }
      break;
    }
    case Navigation::deny:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// --- window icon ------------------------------------------------------------------------------

// The icon drawn from the bytes built in, read as PNG without sniffing their type: the icon theme's
// lookup by name would load the theme's machinery for this one picture. A window without its icon
// (bytes that do not decode) is still a window.
void set_window_icon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, kWindowIconPng, sizeof kWindowIconPng, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    g_warning("cannot read the window icon: %s", error->message);
    g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// --- first paint (for the start-up benchmark) --------------------------------------------------

void on_after_paint(GdkFrameClock* clock, gpointer data) {
  std::fputs("first-paint\n", stderr);
  std::fflush(stderr);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(&on_after_paint), data);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), data);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  if (clock == nullptr) return;
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), data);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// --- held print jobs ------------------------------------------------------------------------

void sweep_held_jobs_apart() {
  // This very program, even when an update has replaced its file since.
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(work::kSweepOption), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
    // Left to the next print, which sweeps before it creates its job.
    std::fprintf(stderr, "ilvara-control: the held print jobs were not looked at: %s\n", error->message);
    g_error_free(error);
    return;
  }
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// --- letter links ---------------------------------------------------------------------------

// A letter link for the running window waits for its page, which takes it as a change of its fragment.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  app->page_loaded = event == WEBKIT_LOAD_FINISHED;
  // Jobs that an earlier run left held in the print queues are cancelled once the first screen is up,
  // not while it is being drawn, and by a copy of the program that exits when done: the window itself
  // opens no print server and loads no print library before its page prints. Nothing can print before
  // the page has loaded, and every print job sweeps again before it is made.
  if (app->page_loaded && !app->swept_held_jobs) {
    app->swept_held_jobs = true;
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer) -> gboolean {
      sweep_held_jobs_apart();
      return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
  }
  if (app->page_loaded && app->pending_fragment) {
    hand_off_fragment(*app, *app->pending_fragment);
    app->pending_fragment.reset();
  }
}

// --- automation -------------------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity::kProductName);
  webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor, identity::kVersionMicro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// Software rendering where the X server has no direct rendering (Xvfb, remote displays):
// accelerated compositing there renders nothing or crashes the web process.
bool lacks_direct_rendering() {
  if (const char* forced = std::getenv("ILVARA_SOFTWARE_RENDERING")) return std::string(forced) == "1";
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return !XQueryExtension(x, "DRI3", &opcode, &event, &error) && !XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

void hand_off_fragment(App& app, const std::string& fragment) {
  const std::string script = fragment_hand_off_script(fragment);
  webkit_web_view_evaluate_javascript(app.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The window "main", its web view and everything they answer; made once, by the first activation.
void create_window(App& app, const std::optional<std::string>& fragment) {
  const bool software = lacks_direct_rendering();
  if (software) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // The interface is forms and lists, which the interpreter runs fast enough: without the JIT compilers
  // the web process holds some 10 MiB less from the start and more with a long order list (bench/host,
  // bench/window). Set before the first web context, which reads it; a JSC_useJIT given from outside wins.
  g_setenv("JSC_useJIT", "0", FALSE);

  app.origin = app.options.dev_url ? *origin_of(*app.options.dev_url) : std::string(kOrigin);
  const std::string shim = bridge_shim(app.updater_enabled);
  const std::string shim_hash = script_hash_source(shim);
  app.production_policy = with_script_sources(kProductionPolicy, std::span(&shim_hash, 1));
  app.report_first_paint = std::getenv("ILVARA_REPORT_FIRST_PAINT") != nullptr;

  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  app.pool = std::make_unique<WorkerPool>(workers, kMaxPrintWorkers);
  app.work_setup.app_origin = app.origin;
  app.work_setup.updater_enabled = app.updater_enabled;
  app.work_setup.to_worker = [&app](Dispatcher::Task t) { app.pool->post(std::move(t)); };
  app.work_setup.to_main = to_main_thread;

  // Browser storage (server address, theme) persists under the user's data directory.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identity::kIdentifier, "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identity::kIdentifier, "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  app.context = context;
  g_object_unref(data);

  // One page from memory, no history to go back to: the browser-sized page and memory caches
  // would only hold what is never asked for again.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (app.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (app.options.refresh_ms) {
    // Automated runs only (--automation): the workspace refreshes at this period and notes there when a
    // refresh's answers came and when its redraw was painted.
    const std::string hooks = "window.__ILVARA_TEST__ = { refreshMs: " + std::to_string(*app.options.refresh_ms) + " };";
    WebKitUserScript* hook = webkit_user_script_new(hooks.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hook);
    webkit_user_script_unref(hook);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &app);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, app.options.dev_url.has_value());
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The development server's pages cannot carry our header, so its policy is set on the view
  // itself, where WebKit applies it as if it came in a header.
  app.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
      "is-controlled-by-automation", app.options.automation ? TRUE : FALSE, "default-content-security-policy",
      app.options.dev_url ? std::string(kDevelopmentPolicy).c_str() : nullptr, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  g_signal_connect(app.view, "permission-request", G_CALLBACK(on_permission_request), &app);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_page_load), &app);
  if (app.report_first_paint) g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);

  app.window = gtk_application_window_new(app.application);
  GtkWindow* window = GTK_WINDOW(app.window);
  gtk_widget_set_name(app.window, main_window::kLabel);
  gtk_window_set_role(window, main_window::kLabel);
  gtk_window_set_title(window, main_window::kTitle);
  gtk_window_set_default_size(window, main_window::kWidth, main_window::kHeight);
  GdkGeometry minimum{};
  minimum.min_width = main_window::kMinWidth;
  minimum.min_height = main_window::kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_focus_on_map(window, TRUE);
  set_window_icon(window);
  guard_close(app);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  handle_downloads(context, window, app.origin);

  // A letter link of the first start is in the entry address, where the page looks at start.
  const std::string entry = (app.options.dev_url ? *app.options.dev_url
                                                 : std::string(kOrigin) + "/" + main_window::kEntryPage) +
                            fragment.value_or("");
  webkit_web_view_load_uri(app.view, entry.c_str());
  gtk_widget_show_all(app.window);
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
}

}  // namespace ilvara::host
