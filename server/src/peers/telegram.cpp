// Telegram bot API: POST /bot<TOKEN>/sendMessage with {"chat_id", "text"} and no parse_mode, so names in a
// notice are never read as markup. The token is part of the path: it is checked against the strict pattern
// first and never appears in a log or an error text.
#include <algorithm>

#include <charconv>

#include "common/json.h"
#include "peers/messenger.h"

namespace ilvara::server::peers {

bool valid_bot_token(std::string_view t) {
  size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 20 || t.size() - colon - 1 < 20 || t.size() > 200)
    return false;
  for (size_t i = 0; i < colon; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  for (size_t i = colon + 1; i < t.size(); ++i) {
    char c = t[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

bool valid_chat_id(std::string_view id) {
  std::string_view digits = !id.empty() && id[0] == '-' ? id.substr(1) : id;
  if (digits.empty() || digits.size() > 19 || digits[0] == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  // A signed 64-bit integer, as the bot API takes it: 19 digits can be more than that.
  int64_t value = 0;
  auto [end, err] = std::from_chars(id.data(), id.data() + id.size(), value);
  return err == std::errc() && end == id.data() + id.size();
}

namespace {

class Telegram : public Messenger {
 public:
  Telegram(Endpoint e, Timeouts t) : e_(std::move(e)), t_(t) {}

  SendOutcome send(const std::string& token, const std::string& chat_id, const std::string& text) const override {
    if (!valid_bot_token(token) || !valid_chat_id(chat_id))
      return {Sent::refused, "Токен бота или ID чата сохранены в неверном формате.", 0};
    Json body = {{"chat_id", std::stoll(chat_id)}, {"text", text}};
    net::Answer res = peers::send(e_, {"POST", "/bot" + token + "/sendMessage", {}, body.dump()}, t_, 0, kMaxAnswer);
    // Only a request that never left (no connection, or not written whole) is certain not to have arrived.
    if (res.error == net::Error::not_connected || res.error == net::Error::send)
      return {Sent::retry, "Не удалось связаться с Telegram: сообщение не отправлено, будет повторная попытка.", 0};
    if (res.error != net::Error::none) return {Sent::uncertain, kUncertain, 0};
    Json answer = Json::parse(res.body, nullptr, false);
    const bool object = answer.is_object();
    if (res.status == 200 && object && answer.value("ok", false) == true) return {Sent::delivered, "", 0};
    if (res.status >= 500 || !object || res.status == 200) return {Sent::uncertain, kUncertain, 0};
    if (res.status == 429) {
      int64_t wait = 30;
      auto p = answer.find("parameters");
      if (p != answer.end() && p->is_object() && p->contains("retry_after") && (*p)["retry_after"].is_number_integer())
        wait = std::clamp<int64_t>((*p)["retry_after"].get<int64_t>(), 1, 3600);
      return {Sent::retry, "Telegram ограничил частоту отправки, будет повторная попытка.", wait};
    }
    if (res.status == 401) return {Sent::refused, "Telegram отклонил токен бота.", 0};
    if (res.status == 403) return {Sent::refused, "Бот заблокирован или удалён из чата.", 0};
    if (res.status == 400) return {Sent::refused, "Telegram не принял сообщение: проверьте ID чата.", 0};
    return {Sent::refused, "Telegram отклонил сообщение (код " + std::to_string(res.status) + ").", 0};
  }

 private:
  static constexpr std::uint64_t kMaxAnswer = 256 * 1024;  // an answer to sendMessage is a few KiB
  static constexpr const char* kUncertain =
      "Telegram не подтвердил отправку: сообщение могло быть доставлено. Проверьте чат.";
  Endpoint e_;
  Timeouts t_;
};

}  // namespace

std::unique_ptr<Messenger> telegram(Endpoint e, Timeouts t) { return std::make_unique<Telegram>(std::move(e), t); }

}  // namespace ilvara::server::peers
