// The signed-update service: the commands behind the update footer. Checks the configured
// endpoints in order for a manifest offering a version newer than the running one, keeps each
// offer under a numeric handle, and on request downloads, verifies and installs the package, then
// restarts the program. The network, the program file and the restart are passed in, so the whole
// flow runs in tests against a loopback server and a copy of a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "print_gate.h"
#include "signing/minisign.h"
#include "updater/fetch.h"
#include "updater/manifest.h"

namespace ilvara::host::updater {

struct Config {
  std::vector<std::string> endpoints;
  signing::PublicKey key;
  std::string current_version;
  std::string platform;
  FetchLimits manifest_limits;          // time-out replaced by the check's own
  FetchLimits package_limits;
};

struct Effects {
  Fetch fetch;
  std::function<std::optional<std::filesystem::path>()> program;  // the file to replace
  // Starts the new program from this path (the running one's path names the old file no longer);
  // returns only on failure.
  std::function<std::optional<std::string>(const std::filesystem::path& program)> restart;
  PrintGate* gate = nullptr;
  // For a copy installed by the package: the system's package tool installs the verified package (the
  // .deb), asking the user first; why not, when it did not. Unset: the program file is replaced in place.
  std::function<std::optional<std::string>(const std::filesystem::path& package)> system_install;
  std::filesystem::path download_dir;  // where a package for system_install is kept until installed
};

struct Offer {
  std::uint32_t rid = 0;
  std::string current_version, version, date, body;
};

class Updater {
 public:
  Updater(Config config, Effects effects);

  // A newer version (kept under its rid until closed), nothing newer, or why the check failed.
  // Endpoints are tried in order; the first that answers with a readable manifest decides.
  std::variant<std::optional<Offer>, std::string> check(long timeout_ms);

  // Downloads, verifies and installs the offer `rid`, then restarts. Returns only when it did not
  // restart: nullopt when the new program is in place but could not be started, else why not.
  std::optional<std::string> download_and_install(std::uint32_t rid, const Progress& progress);

  // Forgets an offer; false when there was none under this rid.
  bool close(std::uint32_t rid);

 private:
  struct Held {
    std::string version;
    PlatformPackage package;
  };
  Config config_;
  Effects effects_;
  std::mutex mutex_;
  std::map<std::uint32_t, Held> offers_;
  std::uint32_t next_rid_ = 1;
  std::atomic<bool> installing_{false};
};

// The failure text when an install is refused because print work is running.
inline constexpr char kPrintWorkRunning[] = "print work is running; the update waits until it ends";

}  // namespace ilvara::host::updater
