#include "updater/updater.h"

#include "updater/install.h"
#include "updater/version.h"

namespace ilvara::host::updater {

Updater::Updater(Config config, Effects effects) : config_(std::move(config)), effects_(std::move(effects)) {}

std::variant<std::optional<Offer>, std::string> Updater::check(long timeout_ms) {
  FetchLimits limits = config_.manifest_limits;
  // The page's time-out, never longer than the configured one.
  if (timeout_ms > 0 && (limits.timeout_ms <= 0 || timeout_ms < limits.timeout_ms)) limits.timeout_ms = timeout_ms;
  if (limits.timeout_ms > 0) limits.connect_timeout_ms = std::min(limits.connect_timeout_ms, limits.timeout_ms);
  std::string failures;
  for (const auto& endpoint : config_.endpoints) {
    std::string text;
    const auto error = effects_.fetch(endpoint, limits, [&](std::string_view bytes) {
      text.append(bytes);
      return true;
    }, {});
    if (error) {
      failures += (failures.empty() ? "" : "; ") + *error;
      continue;
    }
    auto parsed = parse_manifest(text);
    if (auto* why = std::get_if<std::string>(&parsed)) {
      failures += (failures.empty() ? "" : "; ") + endpoint + ": " + *why;
      continue;
    }
    const Manifest& m = std::get<Manifest>(parsed);
    if (!is_newer(m.version, config_.current_version)) return std::optional<Offer>{};
    const auto package = m.platforms.find(config_.platform);
    if (package == m.platforms.end()) return std::optional<Offer>{};  // nothing for this platform yet
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    offers_[rid] = {m.version, package->second};
    return std::optional<Offer>(Offer{rid, config_.current_version, m.version, m.pub_date, m.notes});
  }
  return failures.empty() ? std::string("no update endpoint is configured") : failures;
}

std::optional<std::string> Updater::download_and_install(std::uint32_t rid, const Progress& progress) {
  Held held;
  {
    std::lock_guard lock(mutex_);
    const auto it = offers_.find(rid);
    if (it == offers_.end()) return std::string("no update is held under this handle");
    held = it->second;
  }
  if (installing_.exchange(true)) return std::string("an update is already being installed");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{installing_};

  // Refused up front too, so that nothing is downloaded while a print job runs.
  if (effects_.gate && !effects_.gate->try_close_for_update()) return std::string(kPrintWorkRunning);
  const auto program = effects_.program();
  if (!program) return std::string("cannot tell which file the running program is");

  const Download download = [&](const Sink& sink) {
    return effects_.fetch(held.package.url, config_.package_limits, sink, progress);
  };
  const bool by_package_tool = static_cast<bool>(effects_.system_install);
  auto staged = by_package_tool ? stage_download(effects_.download_dir, ".deb", config_.key, held.package.signature,
                                                 held.version, download)
                                : stage_package(*program, config_.key, held.package.signature, held.version, download);
  if (auto* why = std::get_if<std::string>(&staged)) return *why;
  auto& package = std::get<std::unique_ptr<StagedPackage>>(staged);

  // From the rename to the restart no print job may start: a restart must never cut one.
  std::optional<std::unique_lock<std::shared_mutex>> closed;
  if (effects_.gate) {
    closed = effects_.gate->try_close_for_update();
    if (!closed) return std::string(kPrintWorkRunning);
  }
  if (auto why = by_package_tool ? effects_.system_install(package->path()) : package->replace_program()) return why;
  package.reset();  // the package tool's file goes now: the restart below never returns here
  {
    std::lock_guard lock(mutex_);
    offers_.erase(rid);
  }
  // The new program is in place either way; the page asks the user to restart if this fails.
  (void)effects_.restart(*program);
  return std::nullopt;
}

bool Updater::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return offers_.erase(rid) > 0;
}

}  // namespace ilvara::host::updater
