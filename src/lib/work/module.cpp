// The work module: the window's command dispatcher with the platform's print system and, when the build
// has update settings, its updater. Built with every symbol hidden but its entry.
#include <memory>
#include <utility>

#include "bridge.h"
#include "print_system_factory.h"
#include "updater/host_effects.h"
#include "work/work.h"

namespace ilvara::host::work {
namespace {

class DispatcherCommands final : public Commands {
 public:
  explicit DispatcherCommands(Setup setup)
      : dispatcher_(setup.app_origin, setup.updater_enabled, setup.to_worker, setup.to_main,
                    [] { return printer::make_platform_print_system(); }) {
    // Without update settings no updater is attached; the dispatcher still handles messages, and
    // the emit and update-worker callbacks go unused.
    if (!setup.update_config) return;
    updater::HostSetup host;
    host.launch_args = std::move(setup.launch_args);
    host.ca_file = std::move(setup.ca_file);
    if (!setup.package_tool.empty()) host.package_tool = std::move(setup.package_tool);
    // The updater gets a raw pointer to the gate inside dispatcher_, so that member must outlive
    // the updater. An install closes this gate to keep print jobs from starting before the
    // restart.
    host.gate = &dispatcher_.print_gate();
    updater::Config config = std::move(*setup.update_config);
    // Must precede the move into Updater: check() looks up exactly this name in the manifest's
    // platforms, so a packaged copy is offered only an entry carrying the suffix.
    if (updater::runs_from_package()) config.platform += updater::kPackagePlatformSuffix;
    dispatcher_.set_updater(std::make_shared<updater::Updater>(std::move(config), updater::host_effects(std::move(host))),
                            std::move(setup.emit), std::move(setup.to_update_worker));
  }

  void handle(std::string_view page_uri, std::string_view message, Dispatcher::Respond respond) override {
    dispatcher_.handle(page_uri, message, std::move(respond));
  }

 private:
  Dispatcher dispatcher_;
};

// The caller owns the returned object and can delete it through Commands' virtual destructor.
Commands* make_commands(Setup setup) { return new DispatcherCommands(std::move(setup)); }

// load() compares the version with its own kApiVersion and refuses a module that differs.
constexpr Api kApi{kApiVersion, &make_commands, &printer::cancel_abandoned_jobs};

}  // namespace
}  // namespace ilvara::host::work

extern "C" __attribute__((visibility("default"))) const ilvara::host::work::Api* ilvara_work_api() {
  return &ilvara::host::work::kApi;
}
