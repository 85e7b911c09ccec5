// The application's state and its one window "main": the web view with the embedded user interface,
// its bridge, navigation policy and letter links.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"
#include "launch_options.h"
#include "worker_pool.h"
#include "work/work.h"

namespace ilvara::host {

struct App {
  LaunchOptions options;
  std::string origin;             // the only origin that loads in the window and may call commands
  std::string production_policy;  // with the hash of the shim in script-src
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<WorkerPool> update_pool;  // the update work, apart from print calls
  // The page's commands, made from `work_setup` when the page first calls one (work/work.h).
  work::Setup work_setup;
  std::unique_ptr<work::Commands> commands;
  std::vector<std::string> launch_args;   // as started (but the letter link), for the restart after an update
  bool updater_enabled = false;
  std::optional<updater::Config> update_config;  // set by the start-up hook when updates qualify
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool report_first_paint = false;
  bool page_loaded = false;                      // the page can take a letter link now
  bool swept_held_jobs = false;                  // the held jobs of earlier runs were looked at
  std::optional<std::string> pending_fragment;   // a letter link that came while the page was loading
  bool close_asking = false;     // the window's close waits for the page's question or the user's answer
  bool close_confirmed = false;  // the next close goes through
  guint close_timer = 0;         // closes anyway when the page does not answer
};

// Makes the window, its web view and the command dispatcher, and loads the entry page with `fragment`
// (a letter link's, if the start had one) in its address.
void create_window(App& app, const std::optional<std::string>& fragment);

// Gives a letter link's fragment to the running window's page (once it has loaded).
void hand_off_fragment(App& app, const std::string& fragment);

}  // namespace ilvara::host
