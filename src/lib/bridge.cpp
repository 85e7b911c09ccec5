/*
 * Holds the text side of the bridge between the page and the host: it unpacks incoming messages,
 * wraps replies as JSON and decides where a navigation may go. decode_envelope yields either an
 * Envelope or a ready refusal, and answer_json turns any Reply into the answer text. Navigation
 * decisions rest on origin_of, which reduces a URI to a comparable scheme, host and port.
 */
#include "bridge.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"

namespace ilvara::host {
namespace {

using Out = nlohmann::ordered_json;

// Invalid UTF-8 is replaced with U+FFFD; the default handler would throw.
std::string dump(const Out& v) { return v.dump(-1, ' ', false, Out::error_handler_t::replace); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

Reply bridge_refusal(const std::string& text) { return {Reply::Kind::refused, dump(Out(text))}; }

std::string bridge_shim(bool updater_enabled) {
  static constexpr std::string_view kFlag = "/*UPDATER_ENABLED*/false";
  std::string shim(kBridgeShim);
  // The script must contain the flag text exactly, or find returns npos and replace throws
  // std::out_of_range.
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
    // origin_of returns lower case, so app_origin must be given in that same form.
    if (origin_of(target) == std::optional<std::string>(app_origin)) return Navigation::allow;
    // A file the page generated for download ("blob:" + its own origin + "/" + id).
    if (scheme == "blob" && origin_of(target.substr(5)) == std::optional<std::string>(app_origin)) {
      return Navigation::allow;
    }
  }
  // The app's own origin never goes to the browser; asked for in a new window, it is denied.
  if ((scheme == "http" || scheme == "https") && user_gesture && origin_of(target) != std::nullopt &&
      origin_of(target) != std::optional<std::string>(app_origin)) {
    return Navigation::open_in_browser;
  }
  return Navigation::deny;
}

std::string answer_json(const Reply& reply) {
  // reply.json is spliced in unescaped, so it must already be valid JSON.
  if (reply.kind == Reply::Kind::resolved) return R"({"ok":true,"value":)" + reply.json + "}";
  return R"({"ok":false,"error":)" + reply.json + "}";
}

std::variant<Reply, Envelope> decode_envelope(std::string_view text) {
  const auto message = json::parse_strict(text);
  if (!message || !json::has_exactly(*message, {"command", "args"}) || !(*message)["command"].is_string() ||
      !(*message)["args"].is_string()) {
    return bridge_refusal("invalid bridge message: expected {\"command\": string, \"args\": string}");
  }
  // args is passed on as text, its own JSON still unparsed.
  return Envelope{(*message)["command"].get<std::string>(), (*message)["args"].get<std::string>()};
}

}  // namespace ilvara::host
