// The company's messenger settings (bot token sealed, never returned; chat id; consent; the option for failed
// synchronisations) and the history of its notices.
#include "areas/notifications/handlers.h"
#include "areas/notifications/notifications.h"
#include "areas/team/team.h"
#include "common/bound_secret.h"
#include "peers/messenger.h"

namespace ilvara::server::notifications {

// Keeps a company's consent and its queue of notices in step by changing both in one transaction.
// The string built here goes into sealing in telegram_put and into opening in the dispatcher, so
// changing its form would make the stored tokens unreadable. Switching off, through either
// telegram_put or telegram_delete, skips the pending notices and leaves one already being sent to
// the dispatcher. The answers and audit entries tell whether a token is set or changed, not its
// value.
std::string token_binding(const std::string& tenant_id) { return "telegram\n" + tenant_id; }

Reply telegram_get(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT secret IS NOT NULL, chat_id, enabled, sync_failures FROM telegram_settings "
                    "WHERE tenant_id = ?");
  q.bind(1, ctx.caller.tenant_id);
  // A company without a row gets the same answer shape with empty and false values; testing row
  // first keeps the columns from being read when there is none.
  const bool row = q.step();
  return ok({{"configured", row && q.int64(0) != 0},
             {"chatId", row ? q.text(1) : std::string()},
             {"enabled", row && q.int64(2) != 0},
             {"syncFailures", row && q.int64(3) != 0},
             {"serverEnabled", !ctx.env.cfg.telegram_api_url.empty()}});
}

// An omitted token or syncFailures keeps the stored value, while chatId and enabled must come with
// each call.
Reply telegram_put(Ctx& ctx) {
  Json body = ctx.body({"?token", "chatId", "enabled", "?syncFailures"});
  std::optional<std::string> token;
  if (body.contains("token")) {
    if (!body["token"].is_string()) invalid("Поле «token» должно быть строкой.");
    // Checked before it is stored: the token becomes part of a URL path when a notice is sent.
    if (!peers::valid_bot_token(body["token"].get<std::string>()))
      invalid("Токен бота должен иметь вид 123456789:AAE… (цифры, двоеточие, буквы, цифры, «_» и «-»).");
    token = body["token"].get<std::string>();
  }
  if (!body["chatId"].is_string()) invalid("Поле «chatId» должно быть строкой.");
  const std::string chat = trim(body["chatId"].get<std::string>());
  if (!peers::valid_chat_id(chat)) invalid("ID чата — целое число от -9223372036854775808 до 9223372036854775807, например -1001234567890.");
  if (!body["enabled"].is_boolean()) invalid("Поле «enabled» должно быть true или false.");
  const bool enabled = body["enabled"].get<bool>();
  std::optional<bool> sync_failures;
  if (body.contains("syncFailures")) {
    if (!body["syncFailures"].is_boolean()) invalid("Поле «syncFailures» должно быть true или false.");
    sync_failures = body["syncFailures"].get<bool>();
  }
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  WriteTx tx(c);
  Stmt cur(c, "SELECT secret IS NOT NULL, sync_failures, enabled FROM telegram_settings WHERE tenant_id = ?");
  cur.bind(1, who.tenant_id);
  const bool row = cur.step();
  // A token saved earlier counts too, so a company that switched sending off can switch it on
  // again without entering the token.
  const bool configured = token.has_value() || (row && cur.int64(0) != 0);
  if (enabled && !configured) invalid("Сохраните токен бота, чтобы включить отправку.");
  const bool failures = sync_failures.value_or(row && cur.int64(1) != 0);
  const bool was_enabled = row && cur.int64(2) != 0;
  // A null ?2 makes COALESCE keep the stored secret, so saving a new chat does not erase the
  // token. On a first insert without a token the secret is simply null.
  Stmt up(c, "INSERT INTO telegram_settings (tenant_id, secret, chat_id, enabled, sync_failures, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (tenant_id) DO UPDATE SET "
             "secret = COALESCE(?2, secret), chat_id = ?3, enabled = ?4, sync_failures = ?5, updated_at = ?6");
  up.bind(1, who.tenant_id);
  if (token) up.bind_blob(2, seal_bound(ctx.env.key, token_binding(who.tenant_id), *token));
  else up.bind_null(2);
  up.bind(3, chat).bind(4, int64_t{enabled}).bind(5, int64_t{failures}).bind(6, now).run();
  // Done only on the change from off to on. Repeating it at each save would mark problems that
  // began since the dispatcher's last look as seen, and they would not be told.
  if (enabled && !was_enabled) mark_issues_seen(c, who.tenant_id, now);
  if (!enabled) {
    // The dispatcher would skip these rows itself while consent is off, but if it were switched on
    // again before they came up, the old notices would still go out.
    Stmt s(c, "UPDATE notice_deliveries SET status = 'skipped', last_error = ? WHERE tenant_id = ? AND "
              "status = 'pending'");
    s.bind(1, kSendingOff).bind(2, who.tenant_id).run();
  }
  team::audit_log(c, who.tenant_id, who.user_id, "notifications.settings_changed",
                  {{"tokenChanged", token.has_value()}, {"enabled", enabled}, {"syncFailures", failures}});
  tx.commit();
  return ok({{"ok", true}});
}

Reply telegram_delete(Ctx& ctx) {
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  // The row stays with its token, chat and options; only consent is withdrawn. Without a row this
  // changes nothing, and the call still succeeds and is audited.
  Stmt u(c, "UPDATE telegram_settings SET enabled = 0, updated_at = ? WHERE tenant_id = ?");
  u.bind(1, now_ms()).bind(2, who.tenant_id).run();
  Stmt s(c, "UPDATE notice_deliveries SET status = 'skipped', last_error = ? WHERE tenant_id = ? AND "
            "status = 'pending'");
  s.bind(1, kSendingOff).bind(2, who.tenant_id).run();
  team::audit_log(c, who.tenant_id, who.user_id, "notifications.disabled", Json::object());
  tx.commit();
  return ok({{"ok", true}});
}

Reply deliveries(Ctx& ctx) {
  // Notices queued by one look share a created_at, such as an overdue and a due-soon digest, so
  // rowid gives them a stable order.
  Stmt q(*ctx.conn, "SELECT id, sync_incident_id, status, created_at, attempts, last_error FROM notice_deliveries "
                    "WHERE tenant_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 100");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json d = {{"id", q.text(0)}, {"status", q.text(2)}, {"createdAt", iso_time(q.int64(3))},
              {"attempts", q.int64(4)}, {"lastError", q.is_null(5) ? Json(nullptr) : Json(q.text(5))}};
    // Notices of order problems have no incident, and for them the key is left out instead of
    // being null, unlike lastError.
    if (!q.is_null(1)) d["syncIncidentId"] = q.text(1);
    out.push_back(std::move(d));
  }
  return ok(out);
}

}  // namespace ilvara::server::notifications
