// The marketplace's own label of an order (Wildberries: the assembly order's sticker as ZPL, 58 x 40 mm), fetched
// with the store's key for the order card, which prints it as the label text of a print job. The answer is the
// text only: it is checked and printed like a pasted label, and nothing is kept of it here.
#include <iostream>

#include "areas/orders/orders.h"
#include "areas/stores/handlers.h"
#include "areas/stores/sync.h"
#include "areas/warehouse/warehouse.h"
#include "common/bound_secret.h"
#include "peers/marketplace.h"

namespace ilvara::server::stores {

namespace {
constexpr size_t kMaxLabelBytes = 1024 * 1024;  // as the print command takes a label
constexpr int64_t kLabelWithinMs = 15 * 1000;

bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();  // the writer refuses text that is not UTF-8
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}
}  // namespace

Reply marketplace_label(Ctx& ctx) {
  Json body = ctx.body({"format"});
  if (!body["format"].is_string() || (body["format"] != "zplv" && body["format"] != "zplh"))
    invalid("Формат этикетки: zplv (вертикальная) или zplh (горизонтальная).");
  const std::string format = body["format"].get<std::string>();
  Conn& c = *ctx.conn;
  const Caller& who = ctx.caller;
  Json order = orders::order_record(c, who.tenant_id, ctx.id);
  if (!who.managing() && (!order["assigneeId"].is_string() || order["assigneeId"] != who.user_id))
    fail(403, "forbidden", "Сотрудник работает только с назначенными ему заказами.");
  if (order.value("source", "") != "wb" || !order.contains("connectionId"))
    fail(409, "label_unavailable", "Этикетку маркетплейса выдаёт Wildberries для заказов своих магазинов.");
  const std::string store_id = order["connectionId"].get<std::string>();
  std::string name, sealed;
  {
    Stmt q(c, "SELECT name, secret FROM stores WHERE id = ? AND tenant_id = ?");
    q.bind(1, store_id).bind(2, who.tenant_id);
    if (!q.step()) fail(404, "not_found", "Магазин не найден.");
    name = q.text(0);
    if (q.is_null(1)) fail(409, "store_disconnected", "Магазин «" + name + "» отключён: подключите его снова с ключом.");
    sealed = q.text(1);
  }
  std::string why;
  auto endpoint = peer_url(ctx.env.cfg, "wb").empty() ? std::nullopt : peers::parse_endpoint(ctx.env.cfg.wb_api_url, why);
  if (!endpoint) fail(409, "sync_disabled", "Синхронизация выключена на сервере: адрес API маркетплейса не задан.");
  auto opened = open_bound(ctx.env.key, key_binding(who.tenant_id, store_id), sealed);
  Json key = opened ? Json::parse(*opened, nullptr, false) : Json();
  if (!key.is_object() || !key["token"].is_string())
    throw ApiError{502, "label_failed", error_text("AUTH"), {{"errorCode", "AUTH"}}};
  peers::Credentials creds;
  creds.token = key["token"].get<std::string>();
  peers::FetchLimits limits;
  limits.deadline_ms = now_ms() + kLabelWithinMs;
  std::optional<peers::Sticker> sticker;
  if (auto failure = peers::wildberries(*endpoint)->sticker(creds, order["externalId"].get<std::string>(), format,
                                                           limits, sticker)) {
    std::cerr << "label: order " << ctx.id << ": " << failure->code << ": " << failure->detail << std::endl;
    throw ApiError{502, "label_failed", error_text(failure->code), {{"errorCode", failure->code}}};
  }
  if (!sticker)
    fail(409, "label_unavailable",
         "Wildberries выдаёт этикетку только для сборочного задания на сборке: добавьте заказ в поставку в кабинете "
         "продавца и повторите.");
  if (sticker->text.size() > kMaxLabelBytes || sticker->text.find('\0') != std::string::npos ||
      !valid_utf8(sticker->text))
    throw ApiError{502, "label_failed", error_text("INVALID_RESPONSE"), {{"errorCode", "INVALID_RESPONSE"}}};
  WriteTx tx(c);
  warehouse::note(c, who.tenant_id, ctx.id, who.user_id,
                  std::string("Получена этикетка Wildberries (") + (format == "zplv" ? "вертикальная" : "горизонтальная") +
                      ")",
                  now_ms());
  tx.commit();
  return ok({{"language", "zpl"}, {"text", std::move(sticker->text)}});
}

}  // namespace ilvara::server::stores
