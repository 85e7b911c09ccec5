// The update service's commands as the update footer calls them through the bridge:
//   plugin:updater|check                  {timeout?: ms}           -> null | {rid, currentVersion, version, date, body}
//   plugin:updater|download_and_install   {rid, onEvent?: channel} -> null (the program restarts)
//   plugin:resources|close                {rid}                    -> null
// Progress goes to the page's channel as {"received": N, "total": M} (M 0 when unknown).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "updater/updater.h"

namespace ilvara::host::updater {

bool is_page_command(std::string_view name);

struct PageEffects {
  std::function<void(std::function<void()>)> to_worker, to_main;
  // Sends one message to the page's channel (on the event thread).
  std::function<void(std::uint32_t channel, const std::string& message_json)> emit;
};

// Answers one of the commands above; `respond` gets the bridge's answer JSON once, on the event
// thread. Without an updater the updater's commands are unknown, as in a build without one.
void handle_page_command(const std::shared_ptr<Updater>& updater, std::string_view name,
                         std::string_view args_json, const PageEffects& effects,
                         std::function<void(const std::string&)> respond);

}  // namespace ilvara::host::updater
