#include "bridge.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"
#include "updater/page_commands.h"

namespace ilvara::host {
namespace {

using Out = nlohmann::ordered_json;

std::string dump(const Out& v) { return v.dump(-1, ' ', false, Out::error_handler_t::replace); }

Reply bridge_refusal(const std::string& text) { return {Reply::Kind::refused, dump(Out(text))}; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string bridge_shim(bool updater_enabled) {
  static constexpr std::string_view kFlag = "/*UPDATER_ENABLED*/false";
  std::string shim(kBridgeShim);
  shim.replace(shim.find(kFlag), kFlag.size(), updater_enabled ? "true" : "false");
  return shim;
}

std::optional<std::string> origin_of(std::string_view uri) {
  const std::string text(uri);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> u(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr),
                                                  &g_uri_unref);
  if (!u || g_uri_get_host(u.get()) == nullptr || *g_uri_get_host(u.get()) == '\0') return std::nullopt;
  const std::string scheme = lower(g_uri_get_scheme(u.get()));
  const std::string host = lower(g_uri_get_host(u.get()));
  int port = g_uri_get_port(u.get());
  if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) port = -1;
  // GLib strips the brackets of an IPv6 literal.
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + shown_host + (port == -1 ? "" : ":" + std::to_string(port));
}

Navigation decide_navigation(std::string_view app_origin, std::string_view target, bool new_window,
                             bool user_gesture) {
  const std::string t(target);
  const std::string scheme = lower(t.substr(0, std::min(t.find(':'), t.size())));
  if (!new_window) {
    if (origin_of(target) == std::optional<std::string>(app_origin)) return Navigation::allow;
    // A file the page generated for download ("blob:" + its own origin + "/" + id).
    if (scheme == "blob" && origin_of(target.substr(5)) == std::optional<std::string>(app_origin)) {
      return Navigation::allow;
    }
  }
  if ((scheme == "http" || scheme == "https") && user_gesture && origin_of(target) != std::nullopt &&
      origin_of(target) != std::optional<std::string>(app_origin)) {
    return Navigation::open_in_browser;
  }
  return Navigation::deny;
}

std::string answer_json(const Reply& reply) {
  if (reply.kind == Reply::Kind::resolved) return R"({"ok":true,"value":)" + reply.json + "}";
  return R"({"ok":false,"error":)" + reply.json + "}";
}

std::variant<Reply, Envelope> decode_envelope(std::string_view text) {
  const auto message = json::parse_strict(text);
  if (!message || !json::has_exactly(*message, {"command", "args"}) || !(*message)["command"].is_string() ||
      !(*message)["args"].is_string()) {
    return bridge_refusal("invalid bridge message: expected {\"command\": string, \"args\": string}");
  }
  return Envelope{(*message)["command"].get<std::string>(), (*message)["args"].get<std::string>()};
}

std::variant<Reply, Call> decode_message(std::string_view text) {
  auto envelope = decode_envelope(text);
  if (auto* refusal = std::get_if<Reply>(&envelope)) return *refusal;
  auto& e = std::get<Envelope>(envelope);
  const auto command = command_by_name(e.name);
  if (!command) return bridge_refusal("command `" + e.name + "` not found");
  return Call{*command, std::move(e.args_json)};
}

Reply run_job(Command command, const Job& job, const Dispatcher::PrintSystemFactory& make_print_system) {
  try {
    auto system = make_print_system();
    if (!system) return lost_worker(command);
    return job(*system);
  } catch (...) {
    return lost_worker(command);
  }
}

Dispatcher::Dispatcher(std::string app_origin, bool updater_enabled, Schedule to_worker, Schedule to_main,
                       PrintSystemFactory make_print_system)
    : app_origin_(std::move(app_origin)),
      updater_enabled_(updater_enabled),
      to_worker_(std::move(to_worker)),
      to_main_(std::move(to_main)),
      make_print_system_(std::move(make_print_system)) {}

void Dispatcher::handle(std::string_view page_uri, std::string_view message, Respond respond) const {
  // The message signal says nothing about the sender; the page in the window must be our own.
  if (origin_of(page_uri) != std::optional<std::string>(app_origin_)) {
    respond(answer_json(bridge_refusal("commands are not allowed from this page")));
    return;
  }
  if (auto envelope = decode_envelope(message); std::holds_alternative<Envelope>(envelope)) {
    const auto& e = std::get<Envelope>(envelope);
    if (updater::is_page_command(e.name)) {
      updater::handle_page_command(updater_, e.name, e.args_json,
                                   {to_update_worker_ ? to_update_worker_ : to_worker_, to_main_, emit_},
                                   std::move(respond));
      return;
    }
  }
  auto decoded = decode_message(message);
  if (auto* refusal = std::get_if<Reply>(&decoded)) {
    respond(answer_json(*refusal));
    return;
  }
  auto& call = std::get<Call>(decoded);
  if (call.command == Command::updater_enabled) {
    respond(answer_json({Reply::Kind::resolved, updater_enabled_ ? "true" : "false"}));
    return;
  }
  auto prepared = prepare(call.command, call.args_json);
  if (auto* reply = std::get_if<Reply>(&prepared)) {
    respond(answer_json(*reply));
    return;
  }
  to_worker_([command = call.command, job = std::get<Job>(std::move(prepared)), factory = make_print_system_,
              to_main = to_main_, gate = gate_, respond = std::move(respond)]() mutable {
    Reply reply = [&] {
      const auto inside = gate->enter_print();
      return run_job(command, job, factory);
    }();
    to_main([respond = std::move(respond), answer = answer_json(reply)] { respond(answer); });
  });
}

void Dispatcher::set_updater(std::shared_ptr<updater::Updater> updater, Emit emit, Schedule to_update_worker) {
  updater_ = std::move(updater);
  emit_ = std::move(emit);
  to_update_worker_ = std::move(to_update_worker);
}

}  // namespace ilvara::host
