// The order card (the order, its codes and latest print jobs) and the order's history: read by every member,
// written by the order changes of every area through note(). packing_blocker() is the service's own guard of
// "packed", whatever the client offers.
#include "areas/orders/orders.h"
#include "areas/team/team.h"
#include "areas/warehouse/handlers.h"
#include "areas/warehouse/warehouse.h"

#include <charconv>

namespace ilvara::server::warehouse {

namespace {

// An absent parameter gives `def` unchecked, while a present one must be a whole number from 1 to
// `max`. from_chars stops at the first character it can't use, so comparing `end` with the end of
// the text is what refuses "25x"; "0", "-3" and an empty value are refused too.
int64_t number_param(const Ctx& ctx, const char* name, int64_t def, int64_t max, const std::string& message) {
  if (!ctx.has_param(name)) return def;
  const std::string v = ctx.param(name);
  int64_t n = 0;
  auto [end, err] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || v[0] == '+' || v[0] == '-' || err != std::errc() || end != v.data() + v.size() || n < 1 || n > max)
    invalid(message);
  return n;
}

}  // namespace

// The company comes from the signed-in caller and not from the request, so an id from another
// company finds nothing. Handlers that change something call this inside their write transaction,
// so what they check is what they change.
Json need_order(Conn& c, const Caller& who, const std::string& order_id) {
  return orders::order_record(c, who.tenant_id, order_id);
}

// An order without an assignee has null here, which matches nobody, so only the managing roles may
// act on it.
void need_may_act(const Caller& who, const Json& order) {
  if (who.managing()) return;
  const Json& assignee = order.at("assigneeId");
  if (!assignee.is_string() || assignee.get<std::string>() != who.user_id)
    fail(403, "forbidden", "Сотрудник работает только с назначенными ему заказами.");
}

// Opens no transaction of its own: the entry is kept or rolled back together with the change it
// describes.
void note(Conn& c, const std::string& tenant_id, const std::string& order_id, const std::optional<std::string>& user_id,
          const std::string& action, int64_t at) {
  Stmt q(c, "INSERT INTO order_events (id, tenant_id, order_id, user_id, action, created_at) VALUES (?,?,?,?,?,?)");
  q.bind(1, new_uuid()).bind(2, tenant_id).bind(3, order_id).bind(4, user_id).bind(5, action).bind(6, at).run();
}

// Codes are looked at before print jobs and only the first obstacle is reported: with 3 codes, 1
// unverified, and 2 queued jobs the answer names the 1 code. An order with no codes and no jobs
// passes, and failed or scan-confirmed jobs do not hold it back.
std::optional<std::string> packing_blocker(Conn& c, const std::string& tenant_id, const std::string& order_id) {
  Stmt codes(c, "SELECT COUNT(*) FROM order_codes WHERE tenant_id = ? AND order_id = ? AND verified_at IS NULL");
  codes.bind(1, tenant_id).bind(2, order_id).step();
  if (codes.int64(0) > 0)
    return "Сборку нельзя завершить: не все коды заказа проверены сканированием (осталось " +
           std::to_string(codes.int64(0)) + ").";
  Stmt jobs(c, "SELECT COUNT(*) FROM print_jobs WHERE tenant_id = ? AND order_id = ? AND "
               "status IN ('queued','submitted')");
  jobs.bind(1, tenant_id).bind(2, order_id).step();
  if (jobs.int64(0) > 0)
    return "Сборку нельзя завершить: есть задания печати, которые ждут отправки или подтверждения сканированием (" +
           std::to_string(jobs.int64(0)) + ").";
  return std::nullopt;
}

Reply order_detail(Ctx& ctx) {
  Conn& c = *ctx.conn;
  ReadTx tx(c);  // the order, its codes and its jobs from one snapshot
  Json order = need_order(c, ctx.caller, ctx.id);
  Json codes = Json::array(), jobs = Json::array();
  Stmt qc(c, std::string("SELECT ") + kCodeColumns + "WHERE tenant_id = ? AND order_id = ? ORDER BY created_at, rowid");
  qc.bind(1, ctx.caller.tenant_id).bind(2, ctx.id);
  while (qc.step()) codes.push_back(code_json(qc));
  // Newest first and capped: of 130 jobs the card gets the latest 100. rowid settles the order of
  // jobs created in the same millisecond.
  Stmt qj(c, std::string("SELECT ") + kJobColumns +
                 "WHERE tenant_id = ? AND order_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 100");
  qj.bind(1, ctx.caller.tenant_id).bind(2, ctx.id);
  while (qj.step()) jobs.push_back(job_json(qj));
  // One call returns the items, the group orders and the withdrawal together; each is moved out
  // into its own member of the answer below.
  Json lines = orders::order_lines(c, ctx.caller.tenant_id, ctx.id);
  tx.commit();
  return ok({{"order", std::move(order)},
             {"codes", std::move(codes)},
             {"printJobs", std::move(jobs)},
             {"items", std::move(lines["items"])},
             {"groupOrders", std::move(lines["groupOrders"])},
             {"withdrawal", std::move(lines["withdrawal"])}});
}

Reply order_history(Ctx& ctx) {
  int64_t page = number_param(ctx, "page", 1, 100000, "Номер страницы должен быть целым числом от 1 до 100000.");
  int64_t size = number_param(ctx, "pageSize", 25, 100, "Размер страницы должен быть от 1 до 100.");
  Conn& c = *ctx.conn;
  // The count, the addresses and the page are read in one transaction, so `total` agrees with the
  // rows returned.
  ReadTx tx(c);
  // The result is dropped on purpose: the call is here to answer 404 for an order the company does
  // not have, instead of an empty history.
  need_order(c, ctx.caller, ctx.id);
  Stmt count(c, "SELECT COUNT(*) FROM order_events WHERE tenant_id = ? AND order_id = ?");
  count.bind(1, ctx.caller.tenant_id).bind(2, ctx.id).step();
  Json items = Json::array();
  // Who acted, by address, for every reader of the card (the member list itself is for the managing roles).
  const auto emails = team::member_emails(c, ctx.caller.tenant_id);
  Stmt q(c, "SELECT id, created_at, action, user_id FROM order_events WHERE tenant_id = ? AND order_id = ? "
            "ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?");
  // Pages count from 1: page 3 of size 25 skips 50 entries. The limits above keep the offset under
  // 10,000,000.
  q.bind(1, ctx.caller.tenant_id).bind(2, ctx.id).bind(3, size).bind(4, (page - 1) * size);
  while (q.step()) {
    Json item = {{"id", q.text(0)},
                 {"createdAt", iso_time(q.int64(1))},
                 {"action", q.text(2)},
                 {"userId", q.is_null(3) ? Json(nullptr) : Json(q.text(3))}};
    // An entry may have no user, and then `userId` is null. `userEmail` is added only when the
    // address is found, so a reader must expect it to be absent.
    if (!q.is_null(3))
      if (auto it = emails.find(q.view(3)); it != emails.end()) item["userEmail"] = it->second;
    items.push_back(std::move(item));
  }
  Json out = {{"items", std::move(items)}, {"total", count.int64(0)}, {"page", page}, {"pageSize", size}};
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::warehouse
