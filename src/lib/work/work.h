// The window's native work: the print commands (CUPS, the KM page check with zxing-cpp) and the updater
// (libcurl, libsodium). It lives in a module of its own, built into the program and loaded when the page
// first calls a command, so that a window that has not printed or looked for an update yet maps none of
// those libraries (some 5 MiB and 20 ms of the start, bench/host). The program and its module come from
// one build: they share these types as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "updater/updater.h"

namespace ilvara::host::work {

struct Setup {
  std::string app_origin;  // the only origin whose page may call
  bool updater_enabled = false;
  Dispatcher::Schedule to_worker, to_main;
  // The updater, when the build's update settings qualified at start-up.
  std::optional<updater::Config> update_config;
  Dispatcher::Schedule to_update_worker;
  Dispatcher::Emit emit;
  std::vector<std::string> launch_args;   // the restart's arguments, the program's own first
  std::string ca_file;                    // empty: the system's certificate authorities
  std::vector<std::string> package_tool;  // empty: the package's installer as the updater knows it
};

// The commands of one window.
class Commands {
 public:
  virtual ~Commands() = default;
  // As Dispatcher::handle: `respond` is called once, on the event thread.
  virtual void handle(std::string_view page_uri, std::string_view message, Dispatcher::Respond respond) = 0;
};

// What the module gives the program.
struct Api {
  std::uint32_t version;
  Commands* (*make_commands)(Setup setup);
  // Cancels the print jobs that earlier runs left held (printer::cancel_abandoned_jobs).
  void (*sweep_held_jobs)();
};

inline constexpr std::uint32_t kApiVersion = 1;
// The module's one exported symbol: `const Api* ilvara_work_api()`.
inline constexpr char kEntry[] = "ilvara_work_api";

// `ilvara-control --sweep-held-jobs` runs sweep_held_jobs and exits: the window starts it once its page
// has loaded, so that the window itself loads no print library before the page prints.
inline constexpr char kSweepOption[] = "--sweep-held-jobs";

}  // namespace ilvara::host::work
