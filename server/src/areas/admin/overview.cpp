// The administrators' overview: the state of the service and the pages of companies, accounts and the
// administrators' journal.
#include "areas/accounts/accounts.h"
#include "areas/admin/handlers.h"
#include "areas/notifications/notifications.h"
#include "areas/stores/stores.h"
#include "areas/support/support.h"
#include "http/query.h"

namespace ilvara::server::admin {

namespace {

// The worker shows no sign of life for this long: it is stopped or stuck.
constexpr int64_t kStaleAfterMs = 5 * 60 * 1000;

// Pages count from 1: page 1 starts at row 0 and page 3 at row 100. The upper bound keeps the
// largest offset at 49999950, far from overflow.
int64_t page_offset(const Ctx& ctx) {
  int64_t page = http::int_param(ctx, "page", 1, 1, 1000000, "Номер страницы должен быть целым числом от 1.");
  return (page - 1) * kPageSize;
}

// An absent time is sent as an explicit null, so the field is present in each reply.
Json time_or_null(const std::optional<int64_t>& ms) { return ms ? Json(iso_time(*ms)) : Json(nullptr); }

}  // namespace

Reply operations(Ctx& ctx) {
  Conn& c = *ctx.conn;
  // One read transaction around the queries, so that the figures describe the same moment even
  // while the worker is writing.
  ReadTx tx(c);
  // Stays null when no worker state is stored, which a client can tell from a worker that is
  // stale.
  Json worker = nullptr;
  if (auto w = stores::worker_state(c)) {
    // Stale means strictly more than five minutes since the last beat: at 300000 ms the worker
    // still passes, at 300001 it does not.
    worker = {{"status", w->status},
              {"stale", now_ms() - w->beat_at > kStaleAfterMs},
              {"startedAt", iso_time(w->started_at)},
              {"finishedAt", time_or_null(w->finished_at)},
              {"heartbeatAt", iso_time(w->beat_at)}};
  }
  return ok({{"users", accounts::account_count(c)},
             {"openTickets", support::open_tickets(c)},
             {"worker", worker},
             {"failures",
              {{"wb", stores::failing_stores(c, "wb")},
               {"ozon", stores::failing_stores(c, "ozon")},
               {"notifications", notifications::failed_notices(c)}}}});
}

// A page past the end is an empty array, not an error; the total number of pages is not reported.
Reply companies(Ctx& ctx) {
  int64_t offset = page_offset(ctx);
  Json out = Json::array();
  for (const auto& co : accounts::companies_page(*ctx.conn, offset, kPageSize))
    out.push_back({{"id", co.id}, {"name", co.name}, {"members", co.members}, {"createdAt", iso_time(co.created_at)}});
  return ok(out);
}

// An account row names a single company, so memberships is 1, or 0 once the account is removed.
// currentUser marks the administrator's own row.
Reply users(Ctx& ctx) {
  int64_t offset = page_offset(ctx);
  Json out = Json::array();
  for (const auto& a : accounts::accounts_page(*ctx.conn, offset, kPageSize))
    out.push_back({{"id", a.id},
                   {"email", a.email},
                   {"tenantId", a.tenant_id},
                   {"memberships", a.removed ? 0 : 1},
                   {"platformAdmin", a.platform_admin},
                   {"disabledAt", time_or_null(a.disabled_at)},
                   {"createdAt", iso_time(a.created_at)},
                   {"currentUser", a.id == ctx.caller.user_id}});
  return ok(out);
}

// Details are stored as JSON text, which audit parses back into an object. An entry without a
// target account passes nullopt and is shown by audit with a null targetUserId.
void journal(Conn& c, const std::string& actor_id, const std::optional<std::string>& target_id,
             const std::string& action, const Json& details) {
  Stmt q(c, "INSERT INTO admin_audit (id, actor_id, target_id, action, details, created_at) VALUES (?,?,?,?,?,?)");
  q.bind(1, new_uuid()).bind(2, actor_id).bind(3, target_id).bind(4, action).bind(5, details.dump());
  q.bind(6, now_ms()).run();
}

Reply audit(Ctx& ctx) {
  int64_t offset = page_offset(ctx);
  // Newest first. Several entries can share one millisecond, and rowid then puts the later insert
  // first and keeps the paging steady. An entry added between two requests moves the older ones
  // down by one, so the next page may repeat a row.
  Stmt q(*ctx.conn, "SELECT id, actor_id, target_id, action, details, created_at FROM admin_audit "
                    "ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?");
  q.bind(1, kPageSize).bind(2, offset);
  Json out = Json::array();
  while (q.step()) {
    out.push_back({{"id", q.text(0)},
                   {"createdAt", iso_time(q.int64(5))},
                   {"tenantId", nullptr},  // the journal belongs to no company
                   {"userId", q.text(1)},
                   {"targetUserId", q.is_null(2) ? Json(nullptr) : Json(q.text(2))},
                   {"action", q.text(3)},
                   {"details", Json::parse(q.text(4))}});
  }
  return ok(out);
}

}  // namespace ilvara::server::admin
