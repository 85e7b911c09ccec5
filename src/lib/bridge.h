// The command bridge between the page and the native commands: the page-side shim, the message
// format, who may call, where the page may go, and the dispatch of calls to a worker pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands.h"
#include "print_gate.h"
#include "print_system.h"
#include "updater/updater.h"

namespace ilvara::host {

// Name of the script message handler the shim posts to.
inline constexpr char kMessageHandler[] = "ilvara";

// Injected at document start into the top frame. Each call posts one JSON text
// {"command": NAME, "args": ARGS-AS-JSON-TEXT}; the args travel as text so that the host reads
// exactly what was sent. The host answers {"ok":true,"value":V} or {"ok":false,"error":E}, and the
// promise resolves with V or rejects with E unchanged. A function among the args becomes a channel:
// it travels as a number, and the host's messages for it arrive through `deliver(number, message)`
// until the call is answered.
inline constexpr std::string_view kBridgeShim = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ilvara;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const channels = new Map();
  let nextChannel = 1;
  // The update-enabled flag is fixed before the window exists; bridge_shim writes it here, so that the
  // footer's question at start needs no message to the host.
  const updaterEnabled = /*UPDATER_ENABLED*/false;
  const invoke = (command, args) => {
    if (String(command) === "updater_enabled") return Promise.resolve(updaterEnabled);
    const opened = [];
    const close = () => opened.forEach((id) => channels.delete(id));
    let message;
    try {
      let sent = args;
      if (args !== null && typeof args === "object" && !Array.isArray(args)) {
        sent = {};
        for (const key of Object.keys(args)) {
          const value = args[key];
          if (typeof value === "function") {
            const id = nextChannel++;
            channels.set(id, value);
            opened.push(id);
            sent[key] = id;
          } else {
            sent[key] = value;
          }
        }
      }
      message = stringify({ command: String(command), args: sent === undefined ? "{}" : String(stringify(sent)) });
    } catch (error) {
      close();
      return Promise.reject(String(error));
    }
    return post(message).then(
      (answer) => {
        close();
        const reply = parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (error) => {
        close();
        throw error;
      },
    );
  };
  const deliver = (id, message) => {
    const listener = channels.get(id);
    if (listener) {
      try {
        listener(message);
      } catch (error) {
        // A failing listener must not break the host's delivery.
      }
    }
  };
  Object.defineProperty(window, "__ILVARA__", {
    value: Object.freeze({ invoke, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// The shim with the process's update-enabled flag written into it.
std::string bridge_shim(bool updater_enabled);

// "scheme://host[:port]" of an absolute http(s) or app-scheme URI, default ports left out.
std::optional<std::string> origin_of(std::string_view uri);

enum class Navigation { allow, deny, open_in_browser };

// Where the web view may go. Only the app's own origin loads in the window; a link to an
// http(s) page that the user followed opens in the system's browser; everything else is refused.
Navigation decide_navigation(std::string_view app_origin, std::string_view target, bool new_window,
                             bool user_gesture);

// The JSON text of the answer to the shim.
std::string answer_json(const Reply& reply);

// A call that the bridge refuses before any command ran, with the reason as its text.
Reply bridge_refusal(const std::string& text);

struct Call {
  Command command;
  std::string args_json;
};

struct Envelope {
  std::string name;
  std::string args_json;
};

// The command name and argument text of one message, read strictly; a refusal names what was wrong.
std::variant<Reply, Envelope> decode_envelope(std::string_view text);

// The same for the native commands; any other name is refused.
std::variant<Reply, Call> decode_message(std::string_view text);

class Dispatcher {
 public:
  using Respond = std::function<void(const std::string& answer_json)>;
  using Task = std::function<void()>;
  using Schedule = std::function<void(Task)>;
  using PrintSystemFactory = std::function<std::unique_ptr<printer::PrintSystem>()>;

  // `to_worker` runs a task on a worker thread, `to_main` on the event thread; `make_print_system`
  // gives each print call its own connection to the print system.
  Dispatcher(std::string app_origin, bool updater_enabled, Schedule to_worker, Schedule to_main,
             PrintSystemFactory make_print_system);

  // One message from the page whose current address is `page_uri`; `respond` is called once,
  // on the event thread (at once for refusals and updater_enabled, later for print commands).
  void handle(std::string_view page_uri, std::string_view message, Respond respond) const;

  // Print jobs run inside this gate, so that the updater never restarts the program under one.
  PrintGate& print_gate() const { return *gate_; }

  // The update service's commands (plugin:updater|..., plugin:resources|close), answered only
  // once an updater is set; `emit` sends a message to a page channel, on the event thread.
  // `to_update_worker` runs the update work on threads of its own, so that print calls that hang
  // on a print service never hold up an update check (the print workers without it).
  using Emit = std::function<void(std::uint32_t channel, const std::string& message_json)>;
  void set_updater(std::shared_ptr<updater::Updater> updater, Emit emit, Schedule to_update_worker = {});

 private:
  std::string app_origin_;
  bool updater_enabled_;
  Schedule to_worker_, to_main_, to_update_worker_;
  PrintSystemFactory make_print_system_;
  std::shared_ptr<PrintGate> gate_ = std::make_shared<PrintGate>();
  std::shared_ptr<updater::Updater> updater_;
  Emit emit_;
};

// Runs one print job; an exception or a missing print system gives the fixed failure.
Reply run_job(Command command, const Job& job, const Dispatcher::PrintSystemFactory& make_print_system);

}  // namespace ilvara::host
