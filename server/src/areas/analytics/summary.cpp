// The summary, read in one snapshot. Orders by status and the overdue ones on the service clock (a packed order
// is never overdue); open issues exactly as the issues list counts them; the picking speed from the recorded
// start of picking to packing, over packed orders that are not demonstration data; scans as the warehouse area
// records them in the audit (a match that verified or confirmed is "matched"); print jobs by status; and the
// orders of each warehouse.
#include <algorithm>
#include <vector>

#include "areas/analytics/summary.h"
#include "areas/issues/issues.h"

namespace ilvara::server::analytics {

namespace {

// The keys start at 0 because GROUP BY gives no row for a status without orders, and the reply
// should still name it.
Json orders_by_status(Conn& c, const std::string& tenant, int64_t now) {
  Json o = {{"total", 0}, {"new", 0}, {"picking", 0}, {"packed", 0}, {"overdue", 0}, {"unassigned", 0}};
  // A comparison counts as 1 or 0, so SUM gives the number of orders that meet it. An order due
  // exactly now is not yet overdue, one without a due time never is, and withdrawn orders are left
  // out altogether.
  Stmt q(c, "SELECT status, COUNT(*), SUM(status <> 'packed' AND due_at IS NOT NULL AND due_at < ?), "
            "SUM(status <> 'packed' AND assignee_id IS NULL) FROM orders WHERE tenant_id = ? AND withdrawn_at IS NULL GROUP BY status");
  q.bind(1, now).bind(2, tenant);
  int64_t total = 0, overdue = 0, unassigned = 0;
  while (q.step()) {
    o[q.text(0)] = q.int64(1);
    // Each row covers one status, so the overall figures are added up across rows: 3 new, 2
    // picking and 5 packed make a total of 10.
    total += q.int64(1);
    overdue += q.int64(2);
    unassigned += q.int64(3);
  }
  o["total"] = total;
  o["overdue"] = overdue;
  o["unassigned"] = unassigned;
  return o;
}

// The figures have different bases: packedOrders counts every row, recordedCompletions those with
// both a packing and a due time, and timedOrders those with both a start and a packing time.
// onTime is therefore to be read against recordedCompletions, not packedOrders.
Json processing(Conn& c, const std::string& tenant) {
  Stmt q(c, "SELECT picking_started_at, packed_at, due_at FROM orders WHERE tenant_id = ? AND status = 'packed' AND "
            "is_demo = 0");
  q.bind(1, tenant);
  int64_t packed = 0, recorded = 0, on_time = 0;
  std::vector<int64_t> spans;
  while (q.step()) {
    ++packed;
    if (q.is_null(1)) continue;
    // A packing time earlier than the start counts as 0, so that no negative span enters the
    // median.
    if (!q.is_null(0)) spans.push_back(std::max<int64_t>(0, q.int64(1) - q.int64(0)));
    if (!q.is_null(2)) {
      ++recorded;
      // Packed exactly at the due time is still on time.
      if (q.int64(1) <= q.int64(2)) ++on_time;
    }
  }
  // Stays null without timed orders, which keeps "unknown" apart from a median of 0 seconds.
  Json median = nullptr;
  if (!spans.empty()) {
    std::sort(spans.begin(), spans.end());
    const size_t n = spans.size();
    // Needs the sorted order. Spans of 10000, 20000 and 60000 ms give the middle one, 20 seconds;
    // with 30000 added, the two middle ones average to 25 seconds. The conversion to double keeps
    // the half millisecond of an odd sum.
    const double ms = n % 2 ? double(spans[n / 2]) : (double(spans[n / 2 - 1]) + double(spans[n / 2])) / 2;
    median = ms / 1000.0;
  }
  return {{"medianPickingSeconds", median}, {"recordedCompletions", recorded}, {"onTime", on_time},
          {"packedOrders", packed}, {"timedOrders", static_cast<int64_t>(spans.size())}};
}

// The query must take the tenant as its only parameter and return a text and a count as its first
// two columns; the order of the rows is the query's own. No rows give an empty array, not null.
Json grouped(Conn& c, const std::string& sql, const std::string& tenant, const char* key) {
  Stmt q(c, sql);
  q.bind(1, tenant);
  Json out = Json::array();
  while (q.step()) out.push_back({{key, q.text(0)}, {"total", q.int64(1)}});
  return out;
}

Json warehouses(Conn& c, const std::string& tenant) {
  // The conditions on orders stand in the join, not in WHERE, so a warehouse without orders keeps
  // its row. COUNT(o.id) then gives 0 where COUNT(*) would give 1, and COALESCE turns the NULL sum
  // into 0.
  Stmt q(c, "SELECT w.id, w.name, w.active, COUNT(o.id), COALESCE(SUM(o.status <> 'packed'), 0) FROM warehouses w "
            "LEFT JOIN orders o ON o.warehouse_id = w.id AND o.tenant_id = w.tenant_id AND o.withdrawn_at IS NULL "
            "WHERE w.tenant_id = ? "
            "GROUP BY w.id ORDER BY w.active DESC, w.name, w.id");
  q.bind(1, tenant);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"warehouseId", q.text(0)}, {"name", q.text(1)}, {"active", q.int64(2) != 0},
                   {"total", q.int64(3)}, {"open", q.int64(4)}});
  return out;
}

// For a plain COUNT(*) with the tenant as its one parameter; such a query always yields a row, so
// step is not checked.
int64_t count(Conn& c, const char* sql, const std::string& tenant) {
  Stmt q(c, sql);
  q.bind(1, tenant);
  q.step();
  return q.int64(0);
}

}  // namespace

Reply summary(Ctx& ctx) {
  const std::string& tenant = ctx.caller.tenant_id;
  Conn& c = *ctx.conn;
  // Taken once and shared by asOf, the overdue orders and the open issues, so these figures refer
  // to the same moment.
  const int64_t now = now_ms();
  // Opened before the first query, so that an order packed meanwhile cannot be counted as open in
  // one part and packed in another.
  ReadTx tx(c);
  // Scans are grouped after renaming: 4 "verified" and 3 "confirmed" become one "matched" row with
  // 7. Print jobs come in the order of their progress, and statuses outside the three named ones
  // follow at the end.
  Json out = {
      {"asOf", iso_time(now)},
      {"orders", orders_by_status(c, tenant, now)},
      {"openIssues", issues::open_count(c, tenant, now)},
      {"operations", count(c, "SELECT COUNT(*) FROM order_events WHERE tenant_id = ?", tenant)},
      {"scans", grouped(c,
                        "SELECT CASE WHEN json_extract(details, '$.result') IN ('verified', 'confirmed') THEN 'matched' "
                        "ELSE json_extract(details, '$.result') END AS result, COUNT(*) FROM audit "
                        "WHERE tenant_id = ? AND action = 'order.code_scanned' GROUP BY result ORDER BY result",
                        tenant, "result")},
      {"printing", grouped(c,
                           "SELECT status, COUNT(*) FROM print_jobs WHERE tenant_id = ? GROUP BY status ORDER BY "
                           "CASE status WHEN 'queued' THEN 0 WHEN 'submitted' THEN 1 WHEN 'confirmed_by_scan' THEN 2 "
                           "ELSE 3 END",
                           tenant, "status")},
      {"byWarehouse", warehouses(c, tenant)},
      {"processing", processing(c, tenant)},
  };
  tx.commit();
  return ok(out);
}

}  // namespace ilvara::server::analytics
