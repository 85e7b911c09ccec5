// Suspension of an account by a platform administrator: it takes effect at once (the account's sessions end
// and signing in is refused), and restoring lets the person sign in again. Both are recorded with their
// reason, actor and target in the administrators' journal.
#include "areas/accounts/accounts.h"
#include "areas/admin/handlers.h"

namespace ilvara::server::admin {

namespace {

// 10 to 500 characters once trimmed, no control characters but line breaks; stored trimmed.
std::string read_reason(Ctx& ctx) {
  Json body = ctx.body({"reason"});
  if (!body["reason"].is_string()) invalid("Поле «reason» должно быть строкой.");
  std::string reason = trim(body["reason"].get<std::string>());
  size_t n = utf8_length(reason);
  if (n < 10 || n > 500) invalid("Причина должна содержать от 10 до 500 символов.");
  switch (free_text_fault(reason, true)) {
    case TextFault::none: break;
    case TextFault::blank: invalid("Причина не может состоять только из пробелов и невидимых символов.");
    default: invalid("Причина не может содержать управляющие символы.");
  }
  return reason;
}

Reply change(Ctx& ctx, bool suspending) {
  std::string reason = read_reason(ctx);
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  WriteTx tx(c);
  auto target = accounts::find_account(c, ctx.id);
  if (!target) fail(404, "not_found", "Пользователь не найден.");
  if (suspending) {
    if (target->id == who.user_id) fail(409, "self_suspension", "Нельзя заблокировать собственный аккаунт.");
    if (target->disabled_at) fail(409, "already_suspended", "Аккаунт уже заблокирован.");
    // Checked under the write lock: two administrators suspending each other cannot both succeed.
    if (target->platform_admin && accounts::active_platform_admins(c) <= 1)
      fail(409, "last_admin", "Нельзя заблокировать последнего действующего администратора платформы.");
    auto actor = accounts::find_account(c, who.user_id);
    if (!actor || actor->disabled_at) fail(401, "unauthorized", "Сессия истекла или недействительна. Войдите снова.");
  } else if (!target->disabled_at) {
    fail(409, "not_suspended", "Аккаунт не заблокирован.");
  }
  const int64_t now = now_ms();
  accounts::set_suspended(c, target->id, suspending ? std::optional<int64_t>(now) : std::nullopt);
  journal(c, who.user_id, target->id, suspending ? "user.suspended" : "user.restored",
          {{"reason", reason}, {"email", target->email}, {"companyId", target->tenant_id}});
  tx.commit();
  return ok({{"id", target->id},
             {"email", target->email},
             {"disabledAt", suspending ? Json(iso_time(now)) : Json(nullptr)}});
}

}  // namespace

Reply suspend(Ctx& ctx) { return change(ctx, true); }
Reply restore(Ctx& ctx) { return change(ctx, false); }

}  // namespace ilvara::server::admin
