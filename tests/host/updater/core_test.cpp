// The updater's pure parts: version order, the manifest reader, the key from the build settings,
// and the page commands as the bridge answers them.
#include <glib.h>

#include <deque>

#include "bridge.h"
#include "fixture.h"
#include "updater/from_settings.h"
#include "updater/manifest.h"
#include "updater/page_commands.h"
#include "updater/version.h"

namespace ilvara::test {
namespace {

using namespace ilvara::host;
using namespace ilvara::host::updater;

// Numbers are compared as numbers, so 0.1.9 is older than 0.1.13 and rc.10 is newer than rc.9. A
// pre-release comes before its release, rc sorts after beta by letters, and alpha.1 follows alpha
// because it has one more part. Build data after a plus sign doesn't count. In the last group, a
// leading zero, a "v" or a missing part makes the text no version, and the twenty-digit number is
// larger than 64 bits can hold.
TEST(UpdaterVersion, OrdersReleasesAndPreReleases) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.1.14", "0.1.13", true},   {"0.2.0", "0.1.13", true},         {"1.0.0", "0.99.99", true},
      {"0.1.13", "0.1.13", false},  {"0.1.9", "0.1.13", false},        {"0.1.13+build.7", "0.1.13", false},
      {"0.1.13", "0.1.13-rc.1", true}, {"0.1.13-rc.1", "0.1.13", false}, {"0.1.13-rc.10", "0.1.13-rc.9", true},
      {"0.1.13-rc.1", "0.1.13-beta", true}, {"0.1.13-alpha.1", "0.1.13-alpha", true},
      // Not versions: never offered.
      {"0.2", "0.1.13", false},     {"v0.2.0", "0.1.13", false},      {"0.02.0", "0.1.13", false},
      {"0.2.0-", "0.1.13", false},  {"0.2.0-rc..1", "0.1.13", false}, {"", "0.1.13", false},
      {"99999999999999999999.0.0", "0.1.13", false},
  };
  // The candidate comes first and the running version second; swapping them would turn most of the
  // true rows around. An unreadable candidate gives false, not an error.
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// The reader refuses members it doesn't know and members given twice, so a second "version" can't
// replace the first. The refused packages stand under a platform named x, so an entry is checked
// even if it isn't for the platform being updated.
TEST(UpdaterManifest, ReadsStrictlyAndTakesOnlyHttpsPackages) {
  const std::string p = this_platform();
  struct Case {
    const char* what;
    // A std::string and not a const char*, because the first row is joined with the platform name
    // at run time.
    std::string text;
    bool ok;
  } cases[] = {
      {"full", R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01","platforms":{")" + p +
                   R"(":{"url":"https://h/p","signature":"s"}}})", true},
      {"notes and date null", R"({"version":"0.2.0","notes":null,"pub_date":null,"platforms":{}})", true},
      {"no version", R"({"platforms":{}})", false},
      {"version not a version", R"({"version":"latest","platforms":{}})", false},
      {"unknown member", R"({"version":"0.2.0","platforms":{},"extra":1})", false},
      {"repeated member", R"({"version":"0.2.0","version":"9.0.0","platforms":{}})", false},
      {"package over http", R"({"version":"0.2.0","platforms":{"x":{"url":"http://h/p","signature":"s"}}})", false},
      {"package URL with a user", R"({"version":"0.2.0","platforms":{"x":{"url":"https://u@h/p","signature":"s"}}})",
       false},
      {"platform without signature", R"({"version":"0.2.0","platforms":{"x":{"url":"https://h/p"}}})", false},
      {"not JSON", "<html>", false},
  };
  for (const auto& c : cases) {
    const auto m = parse_manifest(c.text);
    EXPECT_EQ(std::holds_alternative<Manifest>(m), c.ok) << c.what;
  }
  // Takes the first row by its index, so the "full" row has to stay at the top of the table. The
  // lookup with at() throws if the platform is missing.
  const auto full = std::get<Manifest>(parse_manifest(cases[0].text));
  EXPECT_EQ(full.platforms.at(p).url, "https://h/p");
}

// The settings hold the base64 form of the whole key file, including its comment line, and not
// just of the key line inside it.
TEST(UpdaterSettings, TheKeyComesFromTheSettingsAsBase64OfAMinisignKeyFile) {
  const fs::path dir = scratch_dir("ilvara-updater-key");
  make_keys(dir);
  const std::string file = read_file(dir / "a.pub");
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(file.data()), file.size());
  const std::string encoded = b64;
  // g_base64_encode returns memory that the caller must give back with g_free, hence the copy into
  // a std::string first.
  g_free(b64);
  fs::remove_all(dir);

  UpdateSettings s;
  s.endpoints = {"https://updates.test/linux.json"};
  s.pubkey = encoded;
  s.requireSignedVersion = true;
  const auto config = config_from(s, "0.1.13");
  ASSERT_TRUE(std::holds_alternative<Config>(config));
  // Both sides start from the same file: one goes through base64 and config_from, the other
  // straight through the key reader. Equal key bytes show that nothing was lost on the way.
  EXPECT_EQ(std::get<Config>(config).key.key, signing::read_public_key(file)->key);

  // There are two ways to fail here: text that base64 doesn't allow, and well-formed base64 whose
  // content is not a key file. Both must give the error text instead of a Config.
  for (const std::string bad : {"", "not base64!", "c29tZXRoaW5nIGVsc2U="}) {
    s.pubkey = bad;
    EXPECT_TRUE(std::holds_alternative<std::string>(config_from(s, "0.1.13"))) << bad;
  }
  // The start-up hook with this registration: qualifying settings with a good key start the
  // updater, a key that is not a key stops the start.
  auto settings = nlohmann::json::parse(kBuildPluginSettings);
  // The build's own list of endpoints is empty, which alone would keep updates off. Without this
  // line the hook would not reach the registration, and the key would not be looked at.
  settings["updater"]["endpoints"] = {"https://updates.test/linux.json"};
  settings["updater"]["pubkey"] = encoded;
  // Builds the configuration and drops it again; what counts is whether config_from accepts the
  // key. No updater is created.
  const RegisterUpdater register_real = [](const UpdateSettings& u) -> std::optional<std::string> {
    auto c = config_from(u, "0.1.13");
    if (auto* why = std::get_if<std::string>(&c)) return *why;
    return std::nullopt;
  };
  EXPECT_TRUE(run_startup_hook(settings.dump(), register_real).updater_enabled);
  settings["updater"]["pubkey"] = "c29tZXRoaW5nIGVsc2U=";
  EXPECT_TRUE(run_startup_hook(settings.dump(), register_real).error.has_value());
}

// The bridge with the update commands, its worker and event-thread queues run by hand.
struct Harness {
  // Declared before the dispatcher, whose callbacks push into these queues through `this`. They
  // are thus built before it and destroyed after it, and a Harness must stay where it was made.
  std::deque<std::function<void()>> worker, main;
  std::vector<std::pair<std::uint32_t, std::string>> events;
  std::function<void()> on_print_system;  // runs where a print job opens its print system
  Dispatcher dispatcher{"ilvara://localhost", true, [this](Dispatcher::Task t) { worker.push_back(std::move(t)); },
                        [this](Dispatcher::Task t) { main.push_back(std::move(t)); }, [this] {
                          if (on_print_system) on_print_system();
                          return std::unique_ptr<printer::PrintSystem>();
                        }};

  // Sends one command as the page would and returns the answer. The arguments travel as JSON text
  // inside a JSON string, so the outer dump escapes them.
  std::string call(const std::string& command, const std::string& args) {
    std::string answer;
    nlohmann::json message = {{"command", command}, {"args", args}};
    dispatcher.handle("ilvara://localhost/index.html", message.dump(), [&](const std::string& a) { answer = a; });
    // A task may queue more work on either side, so this runs until both queues are empty. Worker
    // tasks go first. The task is taken off its queue before it runs, since running it can add to
    // that same queue.
    while (!worker.empty() || !main.empty()) {
      auto& queue = worker.empty() ? main : worker;
      auto task = std::move(queue.front());
      queue.pop_front();
      task();
    }
    return answer;
  }
};

TEST(UpdaterBridge, CommandsAnswerOnlyWithAnUpdaterAndStrictArguments) {
  Harness h;
  // Without an updater the check command doesn't exist for the page, while closing a handle still
  // succeeds, even one that was never given out.
  EXPECT_EQ(h.call("plugin:updater|check", R"({"timeout":15000})"),
            R"({"ok":false,"error":"command `plugin:updater|check` not found"})");
  EXPECT_EQ(h.call("plugin:resources|close", R"({"rid":3})"), R"({"ok":true,"value":null})");

  // Stays at 1 to the end: calls with refused arguments must not reach the network, and neither
  // must installs of unknown handles.
  int fetches = 0;
  Config c;
  c.endpoints = {"https://updates.test/linux.json"};
  c.current_version = "0.1.13";
  c.platform = this_platform();
  Effects e;
  e.fetch = [&](const std::string&, const FetchLimits& limits, const Sink& sink, const Progress&) {
    ++fetches;
    // The time-out given by the page has to arrive in the limits of the manifest request.
    EXPECT_EQ(limits.timeout_ms, 5000);
    sink(R"({"version":"0.2.0","notes":"n","platforms":{")" + this_platform() +
         R"(":{"url":"https://updates.test/p","signature":"s"}}})");
    return std::optional<std::string>();
  };
  // No program path is given, as the installs in this test are turned away because of their
  // handle.
  e.program = [] { return std::optional<fs::path>(); };
  e.restart = [](const fs::path&) { return std::optional<std::string>(); };
  h.dispatcher.set_updater(std::make_shared<Updater>(c, e), [&](std::uint32_t ch, const std::string& m) {
    h.events.emplace_back(ch, m);
  });

  // The rows share one dispatcher and run in this order. The check hands out handle 1, the close
  // gives it up, and the install after that must fail just as one with 77, which was never handed
  // out.
  struct Case {
    const char* what;
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"unknown argument", "plugin:updater|check", R"({"timeout":1,"headers":{}})",
       R"({"ok":false,"error":"invalid args for command `plugin:updater|check`: unknown field `headers`"})"},
      {"negative time-out", "plugin:updater|check", R"({"timeout":-1})",
       R"({"ok":false,"error":"invalid args for command `plugin:updater|check`: field `timeout` must be a non-negative integer"})"},
      {"install without rid", "plugin:updater|download_and_install", "{}",
       R"({"ok":false,"error":"invalid args for command `plugin:updater|download_and_install`: missing field `rid`"})"},
      {"close with a text rid", "plugin:resources|close", R"({"rid":"1"})",
       R"({"ok":false,"error":"invalid args for command `plugin:resources|close`: field `rid` must be a non-negative integer"})"},
      {"check", "plugin:updater|check", R"({"timeout":5000})",
       R"({"ok":true,"value":{"rid":1,"currentVersion":"0.1.13","version":"0.2.0","date":null,"body":"n"}})"},
      {"install of an unknown handle", "plugin:updater|download_and_install", R"({"rid":77,"onEvent":1})",
       R"({"ok":false,"error":"no update is held under this handle"})"},
      {"close", "plugin:resources|close", R"({"rid":1})", R"({"ok":true,"value":null})"},
      {"install of the closed handle", "plugin:updater|download_and_install", R"({"rid":1})",
       R"({"ok":false,"error":"no update is held under this handle"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.command, c.args), c.answer) << c.what;
  EXPECT_EQ(fetches, 1);
}

TEST(UpdaterBridge, PrintJobsKeepTheUpdaterFromReplacingTheProgram) {
  Harness h;
  // Three states are needed: empty means the print system was never opened, false means the gate
  // refused to close, true means it could be closed during the job.
  std::optional<bool> closable_while_printing;
  // Runs in the middle of the print command. The result of the attempt is a temporary, so a gate
  // that did close would be let go at the end of this statement.
  h.on_print_system = [&] { closable_while_printing = h.dispatcher.print_gate().try_close_for_update().has_value(); };
  // The answer is ignored; the command serves to make the dispatcher open a print system, which
  // the harness leaves null.
  h.call("list_printers", "{}");
  EXPECT_EQ(closable_while_printing, std::optional<bool>(false));
  EXPECT_TRUE(h.dispatcher.print_gate().try_close_for_update().has_value()) << "open again once the job ended";
}

}  // namespace
}  // namespace ilvara::test
