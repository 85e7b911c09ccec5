// ilvara-control: one GTK window with a WebKitGTK web view that shows the embedded user interface
// and answers the native commands. One instance per user (a GtkApplication on the session bus): a
// second start hands its letter link, if any, to the running window and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_identity.h"
#include "letter_link.h"
#include "main_window.h"
#include "update_settings.h"
#include "updater/from_settings.h"
#include "work/loader.h"

namespace ilvara::host {
namespace {

[[noreturn]] void fail_start(const std::string& description) {
  std::fprintf(stderr, "Unable to start Ilvara desktop: %s\n", description.c_str());
  std::exit(1);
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
  // A returned string is the reason why no updater can be made; nullopt means success.
  return [&app](const UpdateSettings& settings) -> std::optional<std::string> {
    auto config = updater::config_from(settings, identity::kVersion);
    if (auto* why = std::get_if<std::string>(&config)) return *why;
    // Only stored here, since the dispatcher the updater needs does not exist yet when the hook
    // runs. run tests this field later to decide whether to call start_updater.
    app.update_config = std::get<updater::Config>(std::move(config));
    return std::nullopt;
  };
}

// The package tool of the update-test build may be a test's stand-in (ILVARA_UPDATE_TEST_INSTALLER);
// empty: the package's installer.
std::vector<std::string> package_tool() {
#ifdef ILVARA_UPDATE_TEST_BUILD
  if (const char* tool = std::getenv("ILVARA_UPDATE_TEST_INSTALLER")) return {tool};
#endif
  return {};
}

// What the page's commands need to make the updater, when the page first calls one.
void prepare_updater(App& app) {
  work::Setup& setup = app.work_setup;
  setup.update_config = *app.update_config;
  setup.launch_args = app.launch_args;
  setup.ca_file = update_ca_file();
  setup.package_tool = package_tool();
  app.update_pool = std::make_unique<WorkerPool>(1, 2);
  setup.to_update_worker = [&app](Dispatcher::Task t) { app.update_pool->post(std::move(t)); };
  setup.emit = [&app](std::uint32_t channel, const std::string& message) {
    const std::string script = "window.__ILVARA__.deliver(" + std::to_string(channel) + ", " + message + ");";
    webkit_web_view_evaluate_javascript(app.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
}

// --- held print jobs ----------------------------------------------------------------------------

// The window's copy started with --sweep-held-jobs: no display, no window; exits when done.
int sweep_held_jobs() {
  auto api = work::load();
  if (auto* why = std::get_if<std::string>(&api)) {
    std::fprintf(stderr, "ilvara-control: %s\n", why->c_str());
    return 1;
  }
  std::get<const work::Api*>(api)->sweep_held_jobs();
  return 0;
}

// A start of the program (this one, or a later one that handed over): the window comes up, with the
// start's letter link if it had one.
void show(App& app, const std::optional<std::string>& fragment) {
  if (app.window == nullptr) {
    create_window(app, fragment);
    if (app.update_config) prepare_updater(app);
  } else if (fragment) {
    if (app.page_loaded) {
      hand_off_fragment(app, *fragment);
    } else {
      app.pending_fragment = fragment;
    }
  }
  gtk_window_present(GTK_WINDOW(app.window));
}

void on_activate(GApplication*, gpointer data) { show(*static_cast<App*>(data), std::nullopt); }

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  std::optional<std::string> fragment;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (auto f = letter_link_fragment(uri ? uri : "")) fragment = std::move(f);
    g_free(uri);
  }
  show(*static_cast<App*>(data), fragment);
}

int run(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == work::kSweepOption) return sweep_held_jobs();
  App app;
  // GTK's own options (--display, ...) leave argv first; nothing is opened yet.
  if (!gtk_parse_args(&argc, &argv)) fail_start("cannot read the GTK options");
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_launch_options(args);
  if (auto* error = std::get_if<std::string>(&parsed)) fail_start(*error);
  app.options = std::get<LaunchOptions>(parsed);
  // A restart after an update opens no letter link a second time.
  app.launch_args.push_back(argv[0]);
  for (const auto& a : args) {
    if (!app.options.link || a != *app.options.link) app.launch_args.push_back(a);
  }

  // The start-up hook runs once, before any window exists.
  const StartupOutcome startup = run_startup_hook(plugin_settings(), register_updater(app));
  if (startup.error) fail_start(*startup.error);
  app.updater_enabled = startup.updater_enabled;
  if (!gtk_init_check(&argc, &argv)) fail_start("cannot open the display");

  g_set_prgname(identity::kIdentifier);
  g_set_application_name(identity::kProductName);

  // One instance per user. A window driven by WebKitWebDriver takes the place of one still closing from
  // an earlier run of the same suite, and gives its own place up the same way.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN);
  if (app.options.automation) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_ALLOW_REPLACEMENT | G_APPLICATION_REPLACE);
  }
  app.application = gtk_application_new(identity::kIdentifier, flags);
  g_signal_connect(app.application, "activate", G_CALLBACK(on_activate), &app);
  g_signal_connect(app.application, "open", G_CALLBACK(on_open), &app);

  // The application reads only the link (as a file to open); our options were taken above.
  std::vector<char*> app_argv{argv[0]};
  if (app.options.link) app_argv.push_back(app.options.link->data());
  const int status = g_application_run(G_APPLICATION(app.application), static_cast<int>(app_argv.size()),
                                       app_argv.data());
  // Print work still running is abandoned with the process; the pool does not wait for it.
  app.pool.reset();
  app.update_pool.reset();
  if (app.context != nullptr) g_object_unref(app.context);
  g_object_unref(app.application);
  return status;
}

}  // namespace
}  // namespace ilvara::host

int main(int argc, char** argv) { return ilvara::host::run(argc, argv); }
