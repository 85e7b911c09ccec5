// Print work and the updater's restart must not overlap: a restart between printing a KM and
// reporting it would lose the report. Print jobs pass through the gate shared; the updater takes
// it whole, and only when no print job is running.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>

namespace ilvara::host {

class PrintGate {
 public:
  // Held by a print job for its whole run; waits only while an update is being put in place.
  std::shared_lock<std::shared_mutex> enter_print() { return std::shared_lock(mutex_); }

  // Held by the updater from replacing the program to restarting it; nullopt while print work runs.
  std::optional<std::unique_lock<std::shared_mutex>> try_close_for_update() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return lock;
  }

 private:
  std::shared_mutex mutex_;
};

}  // namespace ilvara::host
