// The codes of an order and their check by scanning. A code is kept only as a keyed hash (the service key, as
// the KM scans) and a masked form; its value never reaches an answer, a log, the audit or the history. A scan
// matches exactly: letter case, blanks and GS (ASCII 29) count.
#include <algorithm>

#include "areas/team/team.h"
#include "areas/warehouse/handlers.h"
#include "areas/warehouse/warehouse.h"

namespace ilvara::server::warehouse {

namespace {

constexpr char kGs = '\x1d';
constexpr size_t kMaxCode = 2048;

std::string value_mac(const Ctx& ctx, const std::string& value) { return ctx.env.key.mac("order-code", value); }

// The first third of the code, at most 16 characters (for a marking code: the GTIN part, printed on the goods
// anyway), then "•••". The serial and the crypto tail stay hidden; GS is shown as "␝".
std::string mask(std::string_view value) {
  size_t shown = std::min<size_t>(16, utf8_length(value) / 3);
  std::string out;
  for (size_t i = 0; i < value.size() && shown > 0;) {
    size_t len = 1;
    unsigned char lead = static_cast<unsigned char>(value[i]);
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    if (value[i] == kGs) out += "␝";
    else out.append(value.substr(i, len));
    i += len;
    --shown;
  }
  return out + "•••";
}

// The code as it was scanned or typed: not blank, at most 2,048 characters, no control character but GS.
std::string read_value(const Json& body) {
  const Json& v = body.at("value");
  if (!v.is_string()) invalid("Поле «value» должно быть строкой.");
  std::string value = v.get<std::string>();
  if (trim(value).empty() || utf8_length(value) > kMaxCode)
    invalid("Код: от 1 до 2048 символов.");
  for (unsigned char ch : value)
    if ((ch < 0x20 && ch != kGs) || ch == 0x7f)
      invalid("Код содержит управляющий символ; допускается только GS (ASCII 29).");
  return value;
}

bool is_kind(const std::string& k) { return k == "internal" || k == "marketplace_label" || k == "marking_code"; }

[[noreturn]] void scan_refused(Conn& c, WriteTx& tx, const Caller& who, const Json& order, const char* result,
                               const std::string& action, std::string message, int64_t now) {
  // The refused scan stays in the history and the audit: the transaction is committed before the answer.
  const std::string order_id = order["id"];
  note(c, who.tenant_id, order_id, who.user_id, action, now);
  team::audit_log(c, who.tenant_id, who.user_id, "order.code_scanned",
                  {{"orderId", order_id}, {"externalId", order["externalId"]}, {"result", result}, {"text", action}});
  tx.commit();
  throw ApiError{409, std::string("scan_") + result, std::move(message), Json{{"result", result}}};
}

}  // namespace

Reply code_register(Ctx& ctx) {
  Json body = ctx.body({"kind", "label", "value", "originalCodeConfirmed"});
  if (!body["kind"].is_string() || !is_kind(body["kind"].get<std::string>()))
    invalid("Назначение кода: internal, marketplace_label или marking_code.");
  std::string kind = body["kind"].get<std::string>();
  std::string label = read_text(body, "label", 1, 100, "Название кода: от 1 до 100 символов.");
  std::string value = read_value(body);
  if (body["originalCodeConfirmed"] != true)
    invalid("Подтвердите, что код получен законно и относится к этому заказу (originalCodeConfirmed: true).");
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Json order = need_order(c, who, ctx.id);
  if (order["status"] == "packed") fail(409, "order_packed", "Заказ уже собран: коды к нему не добавляются.");
  const std::string mac = value_mac(ctx, value);
  Stmt dup(c, "SELECT label FROM order_codes WHERE order_id = ? AND value_mac = ?");
  dup.bind(1, ctx.id).bind(2, mac);
  if (dup.step()) fail(409, "code_exists", "Этот код уже зарегистрирован в заказе как «" + dup.text(0) + "».");
  std::string id = new_uuid();
  int64_t now = now_ms();
  Stmt ins(c, "INSERT INTO order_codes (id, tenant_id, order_id, kind, label, value_mac, masked_value, created_by, "
              "created_at) VALUES (?,?,?,?,?,?,?,?,?)");
  ins.bind(1, id).bind(2, who.tenant_id).bind(3, ctx.id).bind(4, kind).bind(5, label).bind(6, mac);
  ins.bind(7, mask(value)).bind(8, who.user_id).bind(9, now).run();
  const std::string text = "Зарегистрирован код «" + label + "» (" + code_kind_label(kind) + ")";
  note(c, who.tenant_id, ctx.id, who.user_id, text, now);
  team::audit_log(c, who.tenant_id, who.user_id, "order.code_registered",
                  {{"orderId", ctx.id}, {"externalId", order["externalId"]}, {"codeId", id}, {"kind", kind},
                   {"text", text}});
  Stmt q(c, std::string("SELECT ") + kCodeColumns + "WHERE id = ?");
  q.bind(1, id).step();
  Json out = code_json(q);
  tx.commit();
  return created(out);
}

Reply order_scan(Ctx& ctx) {
  Json body = ctx.body({"value"});
  std::string value = read_value(body);
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  const Json order = need_order(c, who, ctx.id);
  need_may_act(who, order);
  int64_t now = now_ms();
  Stmt q(c, "SELECT id, label, verified_at FROM order_codes WHERE tenant_id = ? AND order_id = ? AND value_mac = ?");
  q.bind(1, who.tenant_id).bind(2, ctx.id).bind(3, value_mac(ctx, value));
  if (!q.step())
    scan_refused(c, tx, who, order, "mismatch", "Скан не совпал ни с одним кодом заказа",
                 "Код не совпадает ни с одним кодом этого заказа. Проверьте этикетку и профиль сканера.", now);
  const std::string code_id = q.text(0), label = q.text(1);
  const bool was_verified = !q.is_null(2);
  // The matching scan confirms the labels handed to the printer for this code: the jobs marked submitted.
  Stmt confirm(c, "UPDATE print_jobs SET status = 'confirmed_by_scan', updated_at = ? WHERE tenant_id = ? AND "
                  "code_id = ? AND status = 'submitted'");
  confirm.bind(1, now).bind(2, who.tenant_id).bind(3, code_id).run();
  const int64_t confirmed = c.changes();
  if (was_verified && confirmed == 0)
    scan_refused(c, tx, who, order, "repeat", "Повторный скан кода «" + label + "»",
                 "Код «" + label + "» уже проверен; заданий печати, ждущих подтверждения, нет.", now);
  if (!was_verified) {
    Stmt u(c, "UPDATE order_codes SET verified_at = ? WHERE id = ?");
    u.bind(1, now).bind(2, code_id).run();
  }
  std::string message = was_verified ? "Код «" + label + "» совпал." : "Код «" + label + "» проверен.";
  if (confirmed > 0) message += " Подтверждено сканированием заданий печати: " + std::to_string(confirmed) + ".";
  std::string action = "Скан совпал: код «" + label + "»";
  if (confirmed > 0) action += ", подтверждено заданий печати: " + std::to_string(confirmed);
  note(c, who.tenant_id, ctx.id, who.user_id, action, now);
  team::audit_log(c, who.tenant_id, who.user_id, "order.code_scanned",
                  {{"orderId", ctx.id}, {"externalId", order["externalId"]}, {"codeId", code_id},
                   {"result", was_verified ? "confirmed" : "verified"}, {"confirmedJobs", confirmed}, {"text", action}});
  Stmt after(c, std::string("SELECT ") + kCodeColumns + "WHERE id = ?");
  after.bind(1, code_id).step();
  Json out = {{"result", was_verified ? "confirmed" : "verified"},
              {"message", message},
              {"code", code_json(after)},
              {"confirmedJobs", confirmed}};
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::warehouse
