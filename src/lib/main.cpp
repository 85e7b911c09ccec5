// ilvara-control: one GTK window with a WebKitGTK web view that shows the embedded user interface
// and answers the native commands.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_identity.h"
#include "assets.h"
#include "bridge.h"
#include "csp.h"
#include "download_dialog.h"
#include "launch_options.h"
#include "print_system_factory.h"
#include "update_settings.h"
#include "updater/fetch.h"
#include "updater/from_settings.h"
#include "updater/install.h"
#include "worker_pool.h"

namespace ilvara::host {
namespace {

[[noreturn]] void fail_start(const std::string& description) {
  std::fprintf(stderr, "Unable to start Ilvara desktop: %s\n", description.c_str());
  std::exit(1);
}

struct App {
  LaunchOptions options;
  std::string origin;             // the only origin that loads in the window and may call commands
  std::string production_policy;  // with the hash of the shim in script-src
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> launch_args;   // as started, for the restart after an update
  std::optional<updater::Config> update_config;  // set by the start-up hook when updates qualify
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool report_first_paint = false;
};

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
  app->dispatcher->handle(uri ? uri : "", text, [reply, context](const std::string& answer) {
    JSCValue* result = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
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

// --- updates ----------------------------------------------------------------------------------

#ifdef ILVARA_UPDATE_TEST_BUILD
// The updater's window suite builds this program a second time (ilvara-control-update-test, never
// shipped) so that a test can point it at its own loopback server, key and CA: there the update
// settings come from the environment, and are still qualified like the build's own.
std::string plugin_settings() {
  auto settings = nlohmann::json::parse(kBuildPluginSettings);
  const char* endpoint = std::getenv("ILVARA_UPDATE_TEST_ENDPOINT");
  const char* pubkey = std::getenv("ILVARA_UPDATE_TEST_PUBKEY");
  if (endpoint != nullptr) settings["updater"]["endpoints"] = {endpoint};
  if (pubkey != nullptr) settings["updater"]["pubkey"] = pubkey;
  return settings.dump();
}
std::string update_ca_file() {
  const char* file = std::getenv("ILVARA_UPDATE_TEST_CA_FILE");
  return file != nullptr ? file : "";
}
#else
std::string plugin_settings() { return std::string(kBuildPluginSettings); }
std::string update_ca_file() { return ""; }  // the system's certificate authorities
#endif

// The start-up hook's registration: the settings qualified; they must also make an updater.
RegisterUpdater register_updater(App& app) {
  return [&app](const UpdateSettings& settings) -> std::optional<std::string> {
    auto config = updater::config_from(settings, identity::kVersion);
    if (auto* why = std::get_if<std::string>(&config)) return *why;
    app.update_config = std::get<updater::Config>(std::move(config));
    return std::nullopt;
  };
}

// Runs the new program in this process's place, with the arguments this one was started with.
std::optional<std::string> restart(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  const std::string why = std::string("cannot start the new program: ") + std::strerror(errno);
  std::fprintf(stderr, "%s\n", why.c_str());
  return why;
}

void start_updater(App& app) {
  updater::Effects effects;
  const updater::Trust trust{update_ca_file()};
  effects.fetch = [trust](const std::string& url, const updater::FetchLimits& limits, const updater::Sink& sink,
                          const updater::Progress& progress) {
    return updater::https_get(url, limits, trust, sink, progress);
  };
  effects.program = [] { return updater::running_program(); };
  effects.restart = [args = app.launch_args](const std::filesystem::path& program) { return restart(program, args); };
  effects.gate = &app.dispatcher->print_gate();
  auto service = std::make_shared<updater::Updater>(*app.update_config, std::move(effects));
  app.dispatcher->set_updater(std::move(service), [&app](std::uint32_t channel, const std::string& message) {
    const std::string script = "window.__ILVARA__.deliver(" + std::to_string(channel) + ", " + message + ");";
    webkit_web_view_evaluate_javascript(app.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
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

int run(int argc, char** argv) {
  App app;
  app.launch_args.assign(argv, argv + argc);
  // GTK's own options (--display, ...) leave argv first; nothing is opened yet.
  if (!gtk_parse_args(&argc, &argv)) fail_start("cannot read the GTK options");
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_launch_options(args);
  if (auto* error = std::get_if<std::string>(&parsed)) fail_start(*error);
  app.options = std::get<LaunchOptions>(parsed);

  // The start-up hook runs once, before any window exists.
  const StartupOutcome startup = run_startup_hook(plugin_settings(), register_updater(app));
  if (startup.error) fail_start(*startup.error);
  if (!gtk_init_check(&argc, &argv)) fail_start("cannot open the display");

  g_set_prgname(identity::kIdentifier);
  g_set_application_name(identity::kProductName);

  const bool software = lacks_direct_rendering();
  if (software) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // The interface is forms and lists, which the interpreter runs fast enough: without the JIT compilers
  // the web process holds some 10 MiB less from the start and the UI process a little less (bench/host,
  // bench/window). Set before the first web context, which reads it; a JSC_useJIT given from outside wins.
  g_setenv("JSC_useJIT", "0", FALSE);

  app.origin = app.options.dev_url ? *origin_of(*app.options.dev_url) : std::string(kOrigin);
  const std::string shim = bridge_shim(startup.updater_enabled);
  const std::string shim_hash = script_hash_source(shim);
  app.production_policy = with_script_sources(kProductionPolicy, std::span(&shim_hash, 1));
  app.report_first_paint = std::getenv("ILVARA_REPORT_FIRST_PAINT") != nullptr;

  const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  app.pool = std::make_unique<WorkerPool>(workers);
  app.dispatcher = std::make_unique<Dispatcher>(
      app.origin, startup.updater_enabled, [&app](Dispatcher::Task t) { app.pool->post(std::move(t)); },
      to_main_thread, [] { return printer::make_platform_print_system(); });
  if (app.update_config) start_updater(app);

  // Browser storage (server address, theme) persists under the user's data directory.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identity::kIdentifier, "webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identity::kIdentifier, "webview", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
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
    // refresh's answer came and when its redraw was painted.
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
  if (app.report_first_paint) g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  handle_downloads(context, window, app.origin);

  const std::string entry = app.options.dev_url ? *app.options.dev_url
                                                : std::string(kOrigin) + "/" + main_window::kEntryPage;
  webkit_web_view_load_uri(app.view, entry.c_str());
  gtk_widget_show_all(app.window);
  gtk_widget_grab_focus(GTK_WIDGET(app.view));
  gtk_window_present(window);

  gtk_main();
  // Print work still running is abandoned with the process; the pool does not wait for it.
  app.pool.reset();
  g_object_unref(context);
  return 0;
}

}  // namespace
}  // namespace ilvara::host

int main(int argc, char** argv) { return ilvara::host::run(argc, argv); }
