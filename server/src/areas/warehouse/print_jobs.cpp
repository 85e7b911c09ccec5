// The print journal of an order. A job is created once per Idempotency-Key (a creation repeated after a lost
// answer gets the same job), a second job for a code is a reprint and needs a reason, and only the operator's
// mark or a recorded failure moves a job on; the scan that confirms a label is in codes.cpp.
#include <httplib.h>

#include "areas/team/team.h"
#include "areas/warehouse/handlers.h"
#include "areas/warehouse/warehouse.h"

namespace ilvara::server::warehouse {

namespace {

const std::string kReasonMessage = "Причина: от 3 до 300 символов.";

Json job_by_id(Conn& c, const std::string& tenant_id, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kJobColumns + "WHERE tenant_id = ? AND id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "not_found", "Задание печати не найдено.");
  return job_json(q);
}

// The printer name is recorded as given: a native dispatch needs the exact name of the device.
std::string read_printer(const Json& body) {
  const Json& v = body.at("printerName");
  const std::string message = "Принтер / рабочее место: от 1 до 100 символов, без управляющих символов.";
  if (!v.is_string()) invalid(message);
  std::string name = v.get<std::string>();
  if (trim(name).empty() || utf8_length(name) > 100 || has_control(name)) invalid(message);
  return name;
}

std::string code_label(Conn& c, const std::string& code_id) {
  Stmt q(c, "SELECT label FROM order_codes WHERE id = ?");
  q.bind(1, code_id);
  return q.step() ? q.text(0) : code_id;
}

// Moves a job of an order the caller may work on from one of `from` to `to`, with its history entry.
Reply move_job(Ctx& ctx, std::initializer_list<const char*> from, const std::string& to,
               const std::optional<std::string>& reason) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  Json job = job_by_id(c, who.tenant_id, ctx.id);
  const std::string order_id = job["orderId"];
  const Json order = need_order(c, who, order_id);
  need_may_act(who, order);
  const std::string status = job["status"];
  if (status == to && !reason) {  // a mark repeated after a lost answer
    tx.commit();
    return ok(job);
  }
  bool allowed = false;
  for (const char* s : from) allowed = allowed || status == s;
  if (!allowed)
    fail(409, "print_job_state", "Задание печати уже в состоянии «" + status + "»: это действие к нему неприменимо.");
  int64_t now = now_ms();
  Stmt u(c, "UPDATE print_jobs SET status = ?, failure_reason = COALESCE(?, failure_reason), updated_at = ? "
            "WHERE id = ?");
  u.bind(1, to).bind(2, reason).bind(3, now).bind(4, ctx.id).run();
  const std::string label = code_label(c, job["codeId"]);
  const std::string printer = job["printerName"];
  const std::string text = reason ? "Ошибка печати кода «" + label + "» на «" + printer + "»: " + *reason
                                  : "Отправка на принтер «" + printer + "» отмечена оператором: код «" + label + "»";
  note(c, who.tenant_id, order_id, who.user_id, text, now);
  team::audit_log(c, who.tenant_id, who.user_id, reason ? "print_job.failed" : "print_job.submitted",
                  {{"orderId", order_id}, {"externalId", order["externalId"]}, {"printJobId", ctx.id}, {"text", text}});
  Json out = job_by_id(c, who.tenant_id, ctx.id);
  tx.commit();
  return ok(out);
}

}  // namespace

Reply print_job_create(Ctx& ctx) {
  Json body = ctx.body({"codeId", "printerName", "?reprintReason"});
  if (!body["codeId"].is_string() || !is_uuid(body["codeId"].get<std::string>()))
    invalid("codeId: идентификатор кода заказа.");
  const std::string code_id = lower(body["codeId"].get<std::string>());
  const std::string printer = read_printer(body);
  std::optional<std::string> reason;
  if (body.contains("reprintReason")) reason = read_text(body, "reprintReason", 3, 300, kReasonMessage);
  // What the key stands for: the same key with anything else is another request, not a repeat.
  const std::string fingerprint =
      sha256_hex(Json::array({ctx.id, code_id, printer, reason ? Json(*reason) : Json(nullptr)}).dump());

  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  const Json order = need_order(c, who, ctx.id);
  need_may_act(who, order);
  std::string key = ctx.req.get_header_value("Idempotency-Key");
  if (!is_uuid(key)) invalid("Нужен заголовок Idempotency-Key с UUID задания.");
  key = lower(key);
  Stmt seen(c, "SELECT id, request_sha256 FROM print_jobs WHERE tenant_id = ? AND idempotency_key = ?");
  seen.bind(1, who.tenant_id).bind(2, key);
  if (seen.step()) {
    if (seen.text(1) != fingerprint)
      fail(409, "idempotency_conflict", "Ключ Idempotency-Key уже использован для другого задания печати.");
    Json same = job_by_id(c, who.tenant_id, seen.text(0));
    tx.commit();
    return ok(same);
  }
  Stmt code(c, "SELECT label FROM order_codes WHERE tenant_id = ? AND order_id = ? AND id = ?");
  code.bind(1, who.tenant_id).bind(2, ctx.id).bind(3, code_id);
  if (!code.step()) fail(404, "code_not_found", "Код не найден в этом заказе.");
  const std::string label = code.text(0);
  Stmt earlier(c, "SELECT COUNT(*) FROM print_jobs WHERE code_id = ?");
  earlier.bind(1, code_id).step();
  if (earlier.int64(0) > 0 && !reason)
    fail(409, "reprint_reason_required", "Для этого кода уже есть задание печати: укажите причину перепечатки (от 3 до 300 символов).");

  const std::string id = new_uuid();
  int64_t now = now_ms();
  Stmt ins(c, "INSERT INTO print_jobs (id, tenant_id, order_id, code_id, printer_name, status, reprint_reason, "
              "idempotency_key, request_sha256, created_by, created_at, updated_at) "
              "VALUES (?,?,?,?,?,'queued',?,?,?,?,?,?)");
  ins.bind(1, id).bind(2, who.tenant_id).bind(3, ctx.id).bind(4, code_id).bind(5, printer).bind(6, reason);
  ins.bind(7, key).bind(8, fingerprint).bind(9, who.user_id).bind(10, now).bind(11, now).run();
  std::string action = "Записано задание печати кода «" + label + "» на «" + printer + "»";
  if (reason) action += "; причина повтора: " + *reason;
  note(c, who.tenant_id, ctx.id, who.user_id, action, now);
  team::audit_log(c, who.tenant_id, who.user_id, "print_job.created",
                  {{"orderId", ctx.id}, {"externalId", order["externalId"]}, {"printJobId", id}, {"codeId", code_id},
                   {"reprint", earlier.int64(0) > 0}, {"text", action}});
  Json out = job_by_id(c, who.tenant_id, id);
  tx.commit();
  return created(out);
}

Reply print_job_submitted(Ctx& ctx) {
  Json body = ctx.body({"manualDispatchConfirmed"});
  if (body["manualDispatchConfirmed"] != true)
    invalid("Подтвердите отправку оригинала на принтер (manualDispatchConfirmed: true).");
  return move_job(ctx, {"queued"}, "submitted", std::nullopt);
}

Reply print_job_failed(Ctx& ctx) {
  Json body = ctx.body({"reason"});
  return move_job(ctx, {"queued", "submitted"}, "failed", read_text(body, "reason", 3, 300, kReasonMessage));
}

}  // namespace ilvara::server::warehouse
