/*
 * Turns a command name and its JSON text into a call on the Updater and one JSON answer. Arguments
 * are checked on the calling thread before anything is queued. A close is answered there at once,
 * while a check or an install runs through to_worker and hands its answer back through to_main.
 * Queued tasks hold their own shared_ptr and copies of the callbacks, so they do not depend on the
 * caller's objects. The rid in a check's offer is what install and close take later.
 */
#include "updater/page_commands.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"

namespace ilvara::host::updater {
namespace {

using json::Json;
using Out = nlohmann::ordered_json;

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kInstall = "plugin:updater|download_and_install";
constexpr std::string_view kClose = "plugin:resources|close";

// Compact, on one line. Invalid UTF-8, possible in texts that come from outside, is replaced
// instead of making dump throw.
std::string dump(const Out& v) { return v.dump(-1, ' ', false, Out::error_handler_t::replace); }
std::string resolved(const Out& v) { return R"({"ok":true,"value":)" + dump(v) + "}"; }
std::string failed(const std::string& text) { return R"({"ok":false,"error":)" + dump(Out(text)) + "}"; }

std::string refused(std::string_view name, const std::string& detail) {
  return failed("invalid args for command `" + std::string(name) + "`: " + detail);
}

// Only these members; a present member must be an unsigned integer below 2^32.
std::optional<std::string> args_fault(const Json& args, std::initializer_list<const char*> required,
                                      std::initializer_list<const char*> optional) {
  if (!args.is_object()) return std::string("the arguments are not a JSON object");
  for (const auto& [key, value] : args.items()) {
    bool known = false;
    for (auto n : required) known = known || key == n;
    for (auto n : optional) known = known || key == n;
    if (!known) return "unknown field `" + key + "`";
    // The type is tested before the value is read, so -1, 1.5 and null are refused here.
    // 4294967295 passes and 4294967296 does not, which lets the handler read rid and onEvent as 32
    // bits without cutting them.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xffffffffull) {
      return "field `" + key + "` must be a non-negative integer";
    }
  }
  for (auto n : required) {
    if (!args.contains(n)) return std::string("missing field `") + n + "`";
  }
  return std::nullopt;
}

Out offer_json(const std::optional<Offer>& offer) {
  if (!offer) return nullptr;
  Out o;
  o["rid"] = offer->rid;
  o["currentVersion"] = offer->current_version;
  o["version"] = offer->version;
  // An empty date becomes null, while an empty body stays an empty string.
  o["date"] = offer->date.empty() ? Out(nullptr) : Out(offer->date);
  o["body"] = offer->body;
  return o;
}

// At most one progress message per interval, and always the last one.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::function<void(std::uint64_t, std::uint64_t)> send) : send_(std::move(send)) {}
  void operator()(std::uint64_t received, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    // Equal counts pass whatever the time, so a finished download of known size is reported even
    // just after another message.
    if (received != total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    send_(received, total);
  }

 private:
  std::function<void(std::uint64_t, std::uint64_t)> send_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// handle_page_command does not repeat this test: with an updater, a name that is neither close nor
// check takes the install path, so ask here first.
bool is_page_command(std::string_view name) { return name == kCheck || name == kInstall || name == kClose; }

void handle_page_command(const std::shared_ptr<Updater>& updater, std::string_view name,
                         std::string_view args_json, const PageEffects& effects,
                         std::function<void(const std::string&)> respond) {
  // Without an updater a close still goes on: its arguments are checked and it answers null.
  if (!updater && name != kClose) {
    respond(failed("command `" + std::string(name) + "` not found"));
    return;
  }
  const auto args = json::parse_strict(args_json);
  if (!args) {
    respond(refused(name, "the JSON text is malformed or repeats a member"));
    return;
  }
  if (name == kClose) {
    if (auto fault = args_fault(*args, {"rid"}, {})) return respond(refused(name, *fault));
    // The result is dropped: closing an unknown or already closed rid succeeds too.
    if (updater) updater->close((*args)["rid"].get<std::uint32_t>());
    return respond(resolved(nullptr));
  }
  const bool check = name == kCheck;
  const auto fault = check ? args_fault(*args, {}, {"timeout"}) : args_fault(*args, {"rid"}, {"onEvent"});
  if (fault) return respond(refused(name, *fault));

  // Both go to a worker: they wait on the network.
  auto finish = [to_main = effects.to_main, respond = std::move(respond)](std::string answer) {
    to_main([respond, answer = std::move(answer)] { respond(answer); });
  };
  if (check) {
    // A missing time-out becomes 0, which Updater::check takes as "keep the configured limit".
    const long timeout = static_cast<long>(args->value("timeout", std::uint64_t{0}));
    effects.to_worker([updater, timeout, finish] {
      auto result = updater->check(timeout);
      if (auto* why = std::get_if<std::string>(&result)) return finish(failed(*why));
      finish(resolved(offer_json(std::get<std::optional<Offer>>(result))));
    });
    return;
  }
  const auto rid = (*args)["rid"].get<std::uint32_t>();
  std::optional<std::uint32_t> channel;
  if (args->contains("onEvent")) channel = (*args)["onEvent"].get<std::uint32_t>();
  effects.to_worker([updater, rid, channel, finish, emit = effects.emit, to_main = effects.to_main] {
    // Capturing by reference works because the throttle is used only during the download call
    // below. The message given to to_main may run later, so it takes copies of emit, the channel
    // and the text.
    ProgressThrottle throttle([&](std::uint64_t received, std::uint64_t total) {
      if (!channel || !emit) return;
      Out o;
      o["received"] = received;
      o["total"] = total;
      to_main([emit, c = *channel, message = dump(o)] { emit(c, message); });
    });
    const auto why = updater->download_and_install(rid, [&](std::uint64_t r, std::uint64_t t) { throttle(r, t); });
    finish(why ? failed(*why) : resolved(nullptr));
  });
}

}  // namespace ilvara::host::updater
