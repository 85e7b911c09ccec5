// The shift plan: the unassigned orders of a queue that are overdue or due within the hour (at most 20, nearest
// deadline first) handed out to the company's active workers, with a forecast of the orders at risk now and with
// one more worker (the model in plan_model.h). A plan with assignments is stored with the state of every order it
// covers; applying it is single use and all or nothing: in one transaction, only while each order is unchanged
// and unassigned and each worker still an active worker; otherwise 409 plan_stale and nothing changes.
#include <algorithm>

#include "areas/issues/handlers.h"
#include "areas/issues/plan_model.h"
#include "areas/orders/orders.h"
#include "areas/team/team.h"

namespace ilvara::server::issues {

namespace {

constexpr int64_t kHorizon = 60 * 60 * 1000;  // the orders of the issue list: overdue or due within the hour
constexpr int64_t kPlanOrders = 20;
constexpr int64_t kHistoryOrders = 100;          // the latest packed orders the assembly time is measured on
constexpr int64_t kKeepPlans = 24 * 3600 * 1000;  // older plans are deleted when a new one is stored

bool demo_scope(const std::string& scope) {
  if (scope != "work" && scope != "demo") invalid("scope: work или demo.");
  return scope == "demo";
}

constexpr const char* kMinutesError = "minutesPerOrder: целое число от 1 до 120.";

std::optional<int> minutes_param(const Ctx& ctx) {
  if (!ctx.has_param("minutesPerOrder")) return std::nullopt;
  std::string text = ctx.param("minutesPerOrder");
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    invalid(kMinutesError);
  int v = std::stoi(text);
  if (v < 1 || v > 120) invalid(kMinutesError);
  return v;
}

[[noreturn]] void stale(const char* reason, std::string message) {
  throw ApiError{409, "plan_stale", std::move(message), Json{{"reason", reason}}};
}

}  // namespace

Reply assignment_plan(Ctx& ctx) {
  if (!ctx.has_param("scope")) invalid("scope: work или demo.");
  const std::string scope = ctx.param("scope");
  const bool demo = demo_scope(scope);
  const std::optional<int> given = minutes_param(ctx);
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  // Computed from one read snapshot, which holds no lock a writer waits for; the plan is then stored in a short
  // write. It keeps the state of each order it covers, and applying it checks that nothing of that changed.
  ReadTx snapshot(c);
  const auto candidates = orders::unassigned_due(c, who.tenant_id, demo, now + kHorizon, kPlanOrders);
  const auto workers = team::active_members(c, who.tenant_id, "worker");
  const auto load = orders::open_by_assignee(c, who.tenant_id, demo);
  const Duration d = minutes_per_order(given, orders::picking_durations(c, who.tenant_id, demo, kHistoryOrders));

  std::vector<int64_t> free_times;
  for (const auto& w : workers) {
    auto it = load.find(w.id);
    free_times.push_back(it == load.end() ? now : free_at(it->second, d.minutes, now));
  }
  std::vector<int64_t> deadlines;
  for (const auto& o : candidates) deadlines.push_back(o.due_at);
  const auto placed = place(deadlines, free_times, d.minutes);
  free_times.push_back(now);  // one more worker, free at once
  const auto with_extra = place(deadlines, free_times, d.minutes);
  auto at_risk = [](const std::vector<Placement>& v) {
    return std::count_if(v.begin(), v.end(), [](const Placement& p) { return p.at_risk; });
  };
  int64_t overdue = std::count_if(deadlines.begin(), deadlines.end(), [&](int64_t due) { return due <= now; });

  Json items = Json::array();
  for (size_t i = 0; i < candidates.size() && !workers.empty(); ++i) {
    const auto& o = candidates[i];
    const auto& w = workers[static_cast<size_t>(placed[i].worker)];
    Json item = {{"orderId", o.id},           {"externalId", o.external_id},
                 {"source", o.source},        {"dueAt", iso_time(o.due_at)},
                 {"projectedAt", iso_time(placed[i].projected_at)}, {"atRisk", placed[i].at_risk},
                 {"assigneeId", w.id},        {"assigneeEmail", w.email}};
    if (o.connection_name) item["connectionName"] = *o.connection_name;
    items.push_back(std::move(item));
  }
  Json out = {{"scope", scope},
              {"availableWorkers", !workers.empty()},
              {"items", items},
              {"forecast",
               {{"riskNow", at_risk(placed)},
                {"riskWithExtraWorker", at_risk(with_extra)},
                {"overdueCount", overdue},
                {"minutesPerOrder", d.minutes},
                {"durationBasis", d.basis},
                {"historyCount", d.history_count},
                {"modelAt", iso_time(now)}}}};
  snapshot.commit();
  WriteTx tx(c);
  Stmt purge(c, "DELETE FROM assignment_plans WHERE created_at < ?");
  purge.bind(1, now - kKeepPlans).run();
  if (!items.empty()) {  // nothing to apply otherwise
    const std::string id = new_uuid();
    Stmt p(c, "INSERT INTO assignment_plans (id, tenant_id, user_id, scope, minutes_given, created_at) "
              "VALUES (?,?,?,?,?,?)");
    p.bind(1, id).bind(2, who.tenant_id).bind(3, who.user_id).bind(4, scope);
    p.bind(5, given ? std::optional<int64_t>(*given) : std::nullopt).bind(6, now).run();
    Stmt it(c, "INSERT INTO assignment_plan_items (plan_id, position, order_id, external_id, assignee_id, "
               "order_status, order_due_at, order_updated_at) VALUES (?,?,?,?,?,?,?,?)");
    for (size_t i = 0; i < candidates.size(); ++i) {
      const auto& o = candidates[i];
      it.reset();
      it.bind(1, id).bind(2, static_cast<int64_t>(i)).bind(3, o.id).bind(4, o.external_id);
      it.bind(5, workers[static_cast<size_t>(placed[i].worker)].id).bind(6, o.status).bind(7, o.due_at);
      it.bind(8, o.updated_at).run();
    }
    out["planId"] = id;
  }
  tx.commit();
  return ok(out);
}

Reply assignment_plan_apply(Ctx& ctx) {
  Json body = ctx.body({"scope", "planId", "?minutesPerOrder"});
  if (!body["scope"].is_string()) invalid("scope: work или demo.");
  const std::string scope = body["scope"].get<std::string>();
  demo_scope(scope);
  if (!body["planId"].is_string() || !is_uuid(body["planId"].get<std::string>())) invalid("planId: идентификатор плана.");
  const std::string plan_id = lower(body["planId"].get<std::string>());
  std::optional<int64_t> given;
  if (body.contains("minutesPerOrder")) {
    const Json& m = body["minutesPerOrder"];
    if (!m.is_number_integer() || m.get<int64_t>() < 1 || m.get<int64_t>() > 120) invalid(kMinutesError);
    given = m.get<int64_t>();
  }
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  WriteTx tx(c);  // concurrent applications of one plan queue up here: the first one uses it up
  Stmt p(c, "SELECT scope, minutes_given, applied_at FROM assignment_plans WHERE id = ? AND tenant_id = ?");
  p.bind(1, plan_id).bind(2, who.tenant_id);
  if (!p.step()) fail(404, "not_found", "План не найден. Рассчитайте план заново.");
  if (!p.is_null(2)) stale("used", "План уже применён. Рассчитайте план заново.");
  if (p.text(0) != scope || p.opt_int64(1) != given)
    stale("other_input", "План рассчитан для другой очереди или другого времени на заказ. Рассчитайте план заново.");
  Stmt q(c, "SELECT order_id, external_id, assignee_id, order_status, order_due_at, order_updated_at "
            "FROM assignment_plan_items WHERE plan_id = ? ORDER BY position");
  q.bind(1, plan_id);
  int64_t assigned = 0;
  while (q.step()) {
    const std::string assignee = q.text(2);
    orders::PlanOrder planned{q.text(0), q.text(1), "", q.text(3), std::nullopt, q.int64(4), q.int64(5)};
    if (team::active_member_role(c, who.tenant_id, assignee) != std::optional<std::string>("worker"))
      stale("worker_unavailable", "Сотрудник из плана больше не доступен. Рассчитайте план заново.");
    if (!orders::assign_if_unchanged(c, who.tenant_id, planned, assignee, now))
      stale("order_changed", "Заказ " + planned.external_id + " изменился после расчёта плана. Рассчитайте план заново.");
    team::audit_log(c, who.tenant_id, who.user_id, "order.assignee_changed",
                    {{"orderId", planned.id}, {"externalId", planned.external_id}, {"from", nullptr},
                     {"to", assignee}, {"planId", plan_id}});
    ++assigned;
  }
  Stmt u(c, "UPDATE assignment_plans SET applied_at = ?, applied_by = ? WHERE id = ?");
  u.bind(1, now).bind(2, who.user_id).bind(3, plan_id).run();
  tx.commit();
  return ok({{"assigned", assigned}});
}

}  // namespace ilvara::server::issues
