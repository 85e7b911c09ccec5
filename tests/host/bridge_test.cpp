/*
 * Checks the way a page's message takes through the native side and back. The text is decoded into
 * a Call or refused with a Reply, the page's origin is compared with the app's, and print commands
 * run on a worker whose answer returns to the event thread as JSON. Decoding, answer text, origins
 * and navigation need no dispatcher and are tested as tables of input and result. The dispatcher
 * tests pass lambdas for both thread hand-offs and for making the print system: InlineBridge runs
 * tasks at once, while the last test uses a real pool and a queue it empties itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/fake.h"
#include "bridge.h"
#include "worker_pool.h"

namespace ilvara::host {
namespace {

// The app's origin in the form origin_of gives, without a path or a closing slash.
constexpr char kApp[] = "ilvara://localhost";
constexpr char kPage[] = "ilvara://localhost/index.html";

// The args travel as a string holding JSON, not as a nested object, so dump() escapes them: args
// {"request":{}} become "args":"{\"request\":{}}". Text that is not JSON can be sent as args in
// the same way.
std::string message(const std::string& command, const std::string& args) {
  return nlohmann::json{{"command", command}, {"args", args}}.dump();
}

// Decoding is strict about the envelope: exactly the two keys, once each, both strings, and
// nothing after the closing brace. It does not look into the args, so print_label with an empty
// request passes here, and missing fields are refused later by the dispatcher.
TEST(bridge_messages, decoding) {
  struct Case {
    std::string text;
    std::optional<Command> command;  // nullopt: refused by the bridge
    std::string refusal;             // part of the refusal text
  };
  const Case cases[] = {
      {message("list_printers", "{}"), Command::list_printers, ""},
      {message("print_label", "{\"request\":{}}"), Command::print_label, ""},
      {R"({"args":"{}","command":"updater_enabled"})", Command::updater_enabled, ""},
      {message("delete_everything", "{}"), std::nullopt, "command `delete_everything` not found"},
      {message("List_Printers", "{}"), std::nullopt, "command `List_Printers` not found"},
      {message("plugin:updater|check", "{}"), std::nullopt, "command `plugin:updater|check` not found"},
      {message("", "{}"), std::nullopt, "command `` not found"},
      {"", std::nullopt, "invalid bridge message"},
      {"list_printers", std::nullopt, "invalid bridge message"},
      {"[]", std::nullopt, "invalid bridge message"},
      {R"({"command":"list_printers"})", std::nullopt, "invalid bridge message"},
      {R"({"command":"list_printers","args":"{}","extra":1})", std::nullopt, "invalid bridge message"},
      {R"({"command":"print_label","command":"list_printers","args":"{}"})", std::nullopt, "invalid bridge message"},
      {R"({"command":7,"args":"{}"})", std::nullopt, "invalid bridge message"},
      {R"({"command":"list_printers","args":{}})", std::nullopt, "invalid bridge message"},
      {R"({"command":"list_printers","args":"{}"} x)", std::nullopt, "invalid bridge message"},
  };
  for (const auto& c : cases) {
    // Names the message in a failure, since all cases share the same assertions.
    SCOPED_TRACE(c.text);
    const auto decoded = decode_message(c.text);
    if (c.command) {
      // Fatal, because std::get on the next line throws when the variant holds the other type.
      ASSERT_TRUE(std::holds_alternative<Call>(decoded));
      EXPECT_EQ(std::get<Call>(decoded).command, *c.command);
    } else {
      ASSERT_TRUE(std::holds_alternative<Reply>(decoded));
      const Reply& r = std::get<Reply>(decoded);
      EXPECT_EQ(r.kind, Reply::Kind::refused);
      // A search rather than a comparison, as the reply's json is a quoted JSON string with the
      // refusal somewhere inside.
      EXPECT_NE(r.json.find(c.refusal), std::string::npos) << r.json;
    }
  }
}

// A reply's json goes into the envelope as it stands, so an error must already be valid JSON: a
// string with its own quotes, or an object. Failed and refused replies look the same to the page.
TEST(bridge_messages, answers_keep_the_value_unchanged) {
  EXPECT_EQ(answer_json({Reply::Kind::resolved, "[1,2]"}), R"({"ok":true,"value":[1,2]})");
  EXPECT_EQ(answer_json({Reply::Kind::failed, R"("Принтер не найден")"}), R"({"ok":false,"error":"Принтер не найден"})");
  EXPECT_EQ(answer_json({Reply::Kind::failed, R"({"code":"rejected","message":"m"})"}),
            R"({"ok":false,"error":{"code":"rejected","message":"m"}})");
  EXPECT_EQ(answer_json({Reply::Kind::refused, R"("no")"}), R"({"ok":false,"error":"no"})");
}

// The shim is a script template in which a marked default value is replaced by the real flag.
TEST(bridge_messages, the_shim_carries_the_update_flag) {
  for (const bool enabled : {false, true}) {
    const std::string shim = bridge_shim(enabled);
    EXPECT_NE(shim.find(std::string("const updaterEnabled = ") + (enabled ? "true;" : "false;")), std::string::npos);
    EXPECT_EQ(shim.find("UPDATER_ENABLED"), std::string::npos);
    // Proves that nothing but the marker changed in length. The marker with its default is 24
    // characters, so the script shrinks by 20 for "true" and by 19 for "false".
    EXPECT_EQ(shim.size(), kBridgeShim.size() - std::string_view("/*UPDATER_ENABLED*/false").size() +
                               (enabled ? 4 : 5));
  }
}

// An origin is scheme, host and port in lower case, with the scheme's default port dropped: http
// on 80 loses its port, https on 8443 keeps it. Addresses without a web-like host, such as about:,
// data: and file:, have no origin and give nullopt.
TEST(bridge_origin, origins_of_addresses) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ilvara://localhost/index.html", "ilvara://localhost"},
      {"ilvara://localhost", "ilvara://localhost"},
      {"ILVARA://LOCALHOST/x", "ilvara://localhost"},
      {"ilvara://localhost.evil.example/", "ilvara://localhost.evil.example"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"http://example.com:80/a", "http://example.com"},
      {"https://example.com:443/a", "https://example.com"},
      {"https://example.com:8443/a", "https://example.com:8443"},
      {"http://[::1]:4000/health", "http://[::1]:4000"},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

// The decision rests on the target's origin, on whether a new window is asked for and on whether
// the user acted. A blob address counts by the origin written inside it. A user's gesture helps
// only http and https targets out to the browser; file, mailto and ftp stay denied even with one.
TEST(bridge_navigation, decisions) {
  using enum Navigation;
  struct Case {
    const char* target;
    bool new_window, gesture;
    Navigation expected;
  };
  const Case cases[] = {
      {"ilvara://localhost/index.html", false, false, allow},
      {"ilvara://localhost/#/orders", false, true, allow},
      {"blob:ilvara://localhost/3f0c1a52-8d1e-4b7a-9b0e-5c6f1a2b3c4d", false, true, allow},
      // Leaving the app's origin inside the window: never.
      {"https://docs.example.com/", false, false, deny},
      {"ilvara://other/index.html", false, true, deny},
      {"http://localhost:4000/", false, false, deny},
      {"about:blank", false, false, deny},
      {"data:text/html,<script>1</script>", false, true, deny},
      {"file:///etc/passwd", false, true, deny},
      {"javascript:alert(1)", false, true, deny},
      {"blob:https://evil.example/uuid", false, true, deny},
      // Links the user followed to the web: the system's browser.
      {"https://docs.example.com/", false, true, open_in_browser},
      {"https://docs.example.com/", true, true, open_in_browser},
      {"http://example.com/help", true, true, open_in_browser},
      // New windows: never in the app, and never without the user.
      {"https://docs.example.com/", true, false, deny},
      {"ilvara://localhost/index.html", true, true, deny},
      {"mailto:support@example.com", true, true, deny},
      {"ftp://example.com/", true, true, deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(kApp, c.target, c.new_window, c.gesture), c.expected)
        << c.target << " new_window=" << c.new_window << " gesture=" << c.gesture;
  }
}

// Two printers, one of them the default, so that isDefault shows both values. The second name is
// not Latin, which also tests the way from UTF-16 to the UTF-8 of the answer.
struct Installed : printer::FakePrintSystem {
  Installed() {
    printers = {{u"Zebra"}, {u"Этикетки"}};
    default_printer = u"Zebra";
  }
};

// Runs everything inline and counts the print systems the dispatcher asks for.
struct InlineBridge {
  int systems = 0;
  // Runs each time a print system is asked for; a test can replace it with one that throws. The
  // default does nothing, because calling an empty std::function would itself throw.
  std::function<void()> before_system = [] {};
  Dispatcher dispatcher;
  // The first lambda stands for the workers, the second for the event thread. Both run the task on
  // the spot, so handle() has answered by the time it returns. The third captures this, so the
  // object must stay where it was built.
  explicit InlineBridge(bool updater_enabled = false)
      : dispatcher(kApp, updater_enabled, [](Dispatcher::Task t) { t(); }, [](Dispatcher::Task t) { t(); },
                   [this]() -> std::unique_ptr<printer::PrintSystem> {
                     ++systems;
                     before_system();
                     return std::make_unique<Installed>();
                   }) {}
  // Answers are collected in a vector so that a second answer is noticed as well as a missing one.
  // With none, the empty string returned makes the caller's comparison fail too, instead of
  // reading past the vector.
  std::string call(const std::string& msg, const char* page = kPage) {
    std::vector<std::string> answers;
    dispatcher.handle(page, msg, [&](const std::string& a) { answers.push_back(a); });
    EXPECT_EQ(answers.size(), 1u) << msg;
    return answers.empty() ? "" : answers.front();
  }
};

// Pastes the request in as raw text, so that a case can hold what a JSON object could not, such as
// the key "format" twice.
std::string label_args(const std::string& request) { return R"({"request":)" + request + "}"; }

// Args are checked before a print system is made, hence 0 systems for each refused request. An
// unknown printer is found out only with the system at hand, so that case counts 1. Commands
// without parameters ignore their args, even when these are not JSON.
TEST(bridge_dispatch, answers_and_refusals) {
  struct Case {
    std::string msg;
    std::string answer;
    int systems;  // print systems used: 0 means no printing code ran
  };
  // The start shared by the print_label refusals. Cases that add nothing to it leave the reason
  // open; those ending in "} fix the answer to its last character.
  const std::string refused_label = R"({"ok":false,"error":"invalid args `request` for command `print_label`: )";
  const Case cases[] = {
      {message("list_printers", "{}"),
       R"({"ok":true,"value":[{"name":"Zebra","isDefault":true},{"name":"Этикетки","isDefault":false}]})", 1},
      {message("list_printers", "ignored, not even JSON"),
       R"({"ok":true,"value":[{"name":"Zebra","isDefault":true},{"name":"Этикетки","isDefault":false}]})", 1},
      {message("updater_enabled", "{}"), R"({"ok":true,"value":false})", 0},
      {message("updater_enabled", R"({"x":1})"), R"({"ok":true,"value":false})", 0},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"zpl","dataBase64":"XlhBXlha"})")),
       R"({"ok":true,"value":{"jobId":17,"status":"spooled"}})", 1},
      {message("print_label", label_args(R"({"printerName":"Nope","format":"zpl","dataBase64":"XlhBXlha"})")),
       R"({"ok":false,"error":)", 1},
      {message("format_disk", "{}"), R"({"ok":false,"error":"command `format_disk` not found"})", 0},
      {message("print_label", "{}"), refused_label + "missing required key `request`\"}", 0},
      {message("print_label", "null"), refused_label, 0},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"pdf","dataBase64":"XlhBXlha"})")),
       refused_label + "unknown variant `pdf`, expected `zpl` or `epl`\"}", 0},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"ZPL","dataBase64":"XlhBXlha"})")),
       refused_label, 0},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"zpl"})")),
       refused_label + "missing field `dataBase64`\"}", 0},
      {message("print_label",
               label_args(R"({"printerName":"Zebra","format":"zpl","format":"epl","dataBase64":"XlhBXlha"})")),
       refused_label, 0},
      {message("print_label",
               label_args(R"({"printerName":"Zebra","format":"zpl","dataBase64":"XlhBXlha","copies":2})")),
       refused_label + "unknown field `copies`", 0},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"zpl","dataBase64":5})")),
       refused_label + "invalid type for field `dataBase64`", 0},
      {message("print_label", label_args("[]")), refused_label, 0},
      {message("print_matrix", label_args(R"({"intentId":"i","dispatchId":"d","payloadBase64":"AA=="})")),
       R"({"ok":false,"error":"invalid args `request` for command `print_matrix`: missing field `payloadSha256`"})", 0},
      {"{\"command\":\"list_printers\"}", R"({"ok":false,"error":"invalid bridge message)", 0},
  };
  for (const auto& c : cases) {
    // A new bridge for each case, so that the count of systems starts from 0.
    InlineBridge b;
    const std::string answer = b.call(c.msg);
    // Compares only as much of the answer as the case spells out. An answer shorter than that
    // still fails, since substr then returns less.
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.msg;
    EXPECT_EQ(b.systems, c.systems) << c.msg;
  }
}

// The command returns the flag given to the dispatcher's constructor; the table above covers
// false.
TEST(bridge_dispatch, updater_flag_is_the_hooks) {
  InlineBridge b(true);
  EXPECT_EQ(b.call(message("updater_enabled", "{}")), R"({"ok":true,"value":true})");
}

TEST(bridge_dispatch, only_the_apps_own_page_may_call) {
  // The second address begins with the whole text of kApp, so a comparison by prefix would let it
  // through; origins have to be equal.
  for (const char* page : {"https://evil.example/", "ilvara://localhost.evil.example/", "ilvara://other/index.html",
                           "http://127.0.0.1:1420/", "about:blank", "data:text/html,x", ""}) {
    InlineBridge b;
    EXPECT_EQ(b.call(message("list_printers", "{}"), page),
              R"({"ok":false,"error":"commands are not allowed from this page"})")
        << page;
    // The refusal covers every command by page, also one that touches no printer.
    EXPECT_EQ(b.call(message("updater_enabled", "{}"), page),
              R"({"ok":false,"error":"commands are not allowed from this page"})")
        << page;
    EXPECT_EQ(b.systems, 0);
  }
  // The part after # does not belong to the origin, so the page may call from any of its own
  // routes.
  InlineBridge b;
  EXPECT_NE(b.call(message("list_printers", "{}"), "ilvara://localhost/#/warehouse").find("\"ok\":true"),
            std::string::npos);
}

// An exception on the worker must still produce one answer, or the page would wait for ever. Each
// command has its own fixed text, and print_matrix an object with a code; the exception's "driver
// crashed" does not appear.
TEST(bridge_dispatch, a_worker_without_result_gives_the_fixed_failure) {
  // Points the XDG data directory at the test's temporary one, replacing a value already set, so
  // that records kept there stay out of the user's home. The setting lasts for the rest of the
  // process.
  setenv("XDG_DATA_HOME", ::testing::TempDir().c_str(), 1);
  // Has the length of a SHA-256 in hex, so that the args are accepted and the case gets as far as
  // the worker.
  const std::string sha(64, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {message("list_printers", "{}"), R"({"ok":false,"error":"Не удалось прочитать список принтеров"})"},
      {message("print_label", label_args(R"({"printerName":"Zebra","format":"zpl","dataBase64":"XlhBXlha"})")),
       R"({"ok":false,"error":"Сбой задания печати"})"},
      {message("print_matrix", label_args(R"({"intentId":"i","dispatchId":"d","payloadBase64":"AA==","payloadSha256":")" +
                                          sha + "\"}")),
       R"({"ok":false,"error":{"code":"unknown","message":"Нативная печать завершилась без подтверждённого результата"}})"},
  };
  for (const auto& [msg, answer] : cases) {
    InlineBridge b;
    b.before_system = [] { throw std::runtime_error("driver crashed"); };
    EXPECT_EQ(b.call(msg), answer);
  }
}

TEST(bridge_dispatch, print_work_runs_on_workers_in_parallel_and_answers_on_the_event_thread) {
  WorkerPool pool(2);
  std::mutex m;
  std::condition_variable changed;
  // The mutex guards inside, both_inside, worker_threads and main_queue, which the workers touch.
  // The variables written by the answer callbacks need no lock as long as answers come on this
  // thread, which the test checks at its end.
  int inside = 0, answered = 0;
  bool both_inside = false;
  std::vector<std::thread::id> worker_threads, answer_threads;
  std::vector<Dispatcher::Task> main_queue;  // the "event thread" is this test's thread

  Dispatcher d(
      kApp, false, [&](Dispatcher::Task t) { pool.post(std::move(t)); },
      [&](Dispatcher::Task t) {
        // Called from the workers: the task is only stored here and runs when the test empties the
        // queue.
        std::lock_guard lock(m);
        main_queue.push_back(std::move(t));
        changed.notify_all();
      },
      [&]() -> std::unique_ptr<printer::PrintSystem> {
        // Held while the shared counters change, but given up during the wait below, so that the
        // other worker can enter and raise inside to 2.
        std::unique_lock lock(m);
        worker_threads.push_back(std::this_thread::get_id());
        ++inside;
        changed.notify_all();
        // Each call waits for the other: only two threads at once get both through.
        both_inside = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; }) || both_inside;
        return std::make_unique<Installed>();
      });
  for (int i = 0; i < 2; ++i) {
    d.handle(kPage, message("list_printers", "{}"), [&](const std::string& a) {
      answer_threads.push_back(std::this_thread::get_id());
      EXPECT_NE(a.find("\"ok\":true"), std::string::npos);
      ++answered;
    });
  }
  EXPECT_EQ(answered, 0);  // nothing answered on the calling thread while the work runs
  std::unique_lock lock(m);
  // Longer than the 10 seconds a worker may spend waiting above, so a single call held up there
  // can still deliver its task.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return main_queue.size() == 2; }));
  // The tasks are taken out under the lock and run after it is released. A task that posted
  // another one would otherwise lock the same mutex twice on this thread.
  auto tasks = std::move(main_queue);
  lock.unlock();
  for (auto& t : tasks) t();
  EXPECT_TRUE(both_inside);
  EXPECT_EQ(answered, 2);
  for (auto id : worker_threads) EXPECT_NE(id, std::this_thread::get_id());
  for (auto id : answer_threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace ilvara::host
