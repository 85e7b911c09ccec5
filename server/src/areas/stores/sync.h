// One synchronisation of one store, and the runs in progress: at most one per store in this process; a second
// request for a store joins the run in progress. Runs go on in their own threads, so a caller can stop waiting
// and the run still finishes and records its outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/context.h"

namespace ilvara::server::stores {

struct SyncResult {
  bool ok = false;
  std::string error_code;  // a code of error_text(), or NOT_CONNECTED / DISABLED / STOPPED (nothing recorded)
  int64_t added = 0, fetched = 0;
};

// The Russian text of a synchronisation error code, as the panels show it.
std::string error_text(const std::string& code);

// Fetches the store's orders, keeps each page as it arrives, and records the outcome: the schedule, lastError,
// the store's incident (opened, counted or closed) and its notice.
SyncResult run_sync(http::Env& env, const std::string& store_id);

class Runs {
 public:
  // One registry per process: the route handlers and the scheduler share it.
  static Runs& get();
  std::shared_future<SyncResult> start(http::Env& env, const std::string& store_id);
  bool running(const std::string& store_id);
  size_t active();
  std::vector<std::string> store_ids();  // of the runs in progress
  bool stopping();
  // No new runs; waits up to `limit` for the running ones (each stops after its current page).
  void drain(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_future<SyncResult>> running_;
  bool stopping_ = false;
};

}  // namespace ilvara::server::stores
