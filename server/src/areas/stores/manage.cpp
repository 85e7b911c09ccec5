// The company's stores of one marketplace: list, add, change the name and key (or connect again), disconnect.
// A key is sealed bound to its company and store and never returned; credentials with control characters or
// of unreasonable length are refused before they can reach a header or a path.
#include "areas/notifications/notifications.h"
#include "areas/stores/handlers.h"
#include "areas/stores/sync.h"
#include "areas/team/team.h"
#include "common/bound_secret.h"

namespace ilvara::server::stores {

namespace {

// The first scheduled synchronisation of a new key: time for the owner's own check with "sync now" first.
constexpr int64_t kFirstSyncDelayMs = 60 * 1000;

// Any code other than "wb" is taken as the second marketplace, here as in read_input and peer_url.
std::string display(const std::string& mp) { return mp == "wb" ? "Wildberries" : "Ozon"; }

// Visible ASCII only, 1..max bytes: a key goes into an HTTP header as it is.
std::string credential(const Json& body, const char* name, size_t max, const char* label) {
  // The raw text is tested for control characters before trimming, so a line break at either end
  // is refused rather than silently removed. Plain spaces around the value are trimmed, but a
  // space inside it is refused. Since only ASCII passes, the size in bytes equals the number of
  // characters.
  if (!body[name].is_string()) invalid(std::string("Поле «") + name + "» должно быть строкой.");
  const std::string& raw = body[name].get_ref<const std::string&>();
  if (has_control(raw))
    invalid(std::string(label) + ": переводы строк и другие управляющие символы не допускаются.");
  std::string v = trim(raw);
  if (v.empty() || v.size() > max) invalid(std::string(label) + ": от 1 до " + std::to_string(max) + " символов.");
  for (unsigned char c : v)
    if (c <= 0x20 || c >= 0x7f) invalid(std::string(label) + ": только латинские буквы, цифры и знаки без пробелов.");
  return v;
}

struct Input {
  std::string name, secret;  // secret: the credentials as JSON, sealed before it is stored
};

// The marketplace decides which credential fields the body has; both forms end as one JSON text,
// so the code that seals and stores it need not know the difference. Changing only the name still
// requires the full credentials.
Input read_input(Ctx& ctx, const std::string& mp) {
  Json body = mp == "wb" ? ctx.body({"name", "token"}) : ctx.body({"name", "clientId", "apiKey"});
  if (!body["name"].is_string()) invalid("Поле «name» должно быть строкой.");
  Input in;
  in.name = trim(body["name"].get<std::string>());
  if (in.name.empty() || utf8_length(in.name) > 120 || has_control(in.name))
    invalid("Название магазина: от 1 до 120 символов, без управляющих символов.");
  if (mp == "wb") {
    in.secret = Json{{"token", credential(body, "token", 4096, "API-токен")}}.dump();
  } else {
    std::string client = credential(body, "clientId", 20, "Client-Id");
    if (client.find_first_not_of("0123456789") != std::string::npos) invalid("Client-Id: только цифры.");
    in.secret = Json{{"clientId", client}, {"apiKey", credential(body, "apiKey", 200, "Api-Key")}}.dump();
  }
  return in;
}

// Counts only stores that hold a key, so disconnecting one frees its place. The aggregate returns
// a row even when nothing matches, so the result of step needs no check.
int64_t connected_count(Conn& c, const std::string& tenant_id, const std::string& mp) {
  Stmt q(c, "SELECT count(*) FROM stores WHERE tenant_id = ? AND source = ? AND secret IS NOT NULL");
  q.bind(1, tenant_id).bind(2, mp);
  q.step();
  return q.int64(0);
}

// Never returns, so callers may carry on after the check as if the limit holds.
[[noreturn]] void over_limit(const std::string& mp) {
  fail(409, "store_limit",
       "Достигнут лимит магазинов " + display(mp) + " с ключом: " + std::to_string(kStoreLimit) +
           ". Отключите один из магазинов, чтобы подключить другой.");
}

// store_json reads these columns by position; a change in their order has to be made there too.
const char* const kStoreColumns =
    "SELECT id, name, secret IS NOT NULL, last_synced_at, next_sync_at, last_error FROM stores ";

Json store_json(const Stmt& q) {
  auto time = [&](int col) { return q.is_null(col) ? Json(nullptr) : Json(iso_time(q.int64(col))); };
  return {{"id", q.text(0)},
          {"name", q.text(1)},
          {"connected", q.int64(2) != 0},
          {"lastSyncedAt", time(3)},
          {"nextSyncAt", time(4)},
          {"lastError", q.is_null(5) ? Json(nullptr) : Json(q.text(5))},
          {"syncing", Runs::get().running(q.text(0))}};
}

// Does not filter by company: the id must be one the caller has just inserted or already matched
// to the company in the same transaction.
Json one_store(Conn& c, const std::string& id) {
  Stmt q(c, std::string(kStoreColumns) + "WHERE id = ?");
  q.bind(1, id);
  q.step();
  return store_json(q);
}

}  // namespace

// Returns a reference into `cfg`, so the result must not outlive it.
const std::string& peer_url(const http::Config& cfg, const std::string& mp) {
  return mp == "wb" ? cfg.wb_api_url : cfg.ozon_api_url;
}

// The text must stay as it is: keys already stored were sealed with it. The line breaks keep the
// company and store ids apart, so different pairs do not run together into one text.
std::string key_binding(const std::string& tenant_id, const std::string& store_id) {
  return "store\n" + tenant_id + "\n" + store_id;
}

// Disconnected stores stay in the list with connected false. The limit and the on/off state of the
// synchronisation are sent along with them.
Reply list(Ctx& ctx, const std::string& mp) {
  Conn& c = *ctx.conn;
  Stmt q(c, std::string(kStoreColumns) + "WHERE tenant_id = ? AND source = ? ORDER BY created_at, id");
  q.bind(1, ctx.caller.tenant_id).bind(2, mp);
  Json stores = Json::array();
  while (q.step()) stores.push_back(store_json(q));
  return ok({{"stores", stores}, {"limit", kStoreLimit}, {"enabled", !peer_url(ctx.env.cfg, mp).empty()}});
}

Reply add(Ctx& ctx, const std::string& mp) {
  Input in = read_input(ctx, mp);
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  // Created before the insert because the seal is bound to this id; the row must be stored under
  // the same one.
  const std::string id = new_uuid();
  WriteTx tx(c);  // the limit is counted inside the transaction that writes the key
  if (connected_count(c, who.tenant_id, mp) >= kStoreLimit) over_limit(mp);
  Stmt ins(c, "INSERT INTO stores (id, tenant_id, name, source, archived, created_at, secret, next_sync_at) "
              "VALUES (?,?,?,?,0,?,?,?)");
  ins.bind(1, id).bind(2, who.tenant_id).bind(3, in.name).bind(4, mp).bind(5, now);
  ins.bind_blob(6, seal_bound(ctx.env.key, key_binding(who.tenant_id, id), in.secret));
  ins.bind(7, now + kFirstSyncDelayMs).run();
  team::audit_log(c, who.tenant_id, who.user_id, "store.connected",
                  {{"storeId", id}, {"marketplace", mp}, {"name", in.name}});
  // Read back before the commit, so the answer shows the row exactly as this transaction wrote it.
  Json out = one_store(c, id);
  tx.commit();
  return created(out);
}

Reply change(Ctx& ctx, const std::string& mp) {
  Input in = read_input(ctx, mp);
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  WriteTx tx(c);
  Stmt q(c, "SELECT secret IS NOT NULL FROM stores WHERE id = ? AND tenant_id = ? AND source = ?");
  q.bind(1, ctx.id).bind(2, who.tenant_id).bind(3, mp);
  if (!q.step()) fail(404, "not_found", "Магазин не найден.");
  const bool was_connected = q.int64(0) != 0;
  if (!was_connected && connected_count(c, who.tenant_id, mp) >= kStoreLimit) over_limit(mp);
  // A new key may be another seller account, or one that was off for a while: its look-back starts afresh from
  // what the marketplace allows, not from the last run of the old key.
  Stmt u(c, "UPDATE stores SET name = ?, secret = ?, failures = 0, next_sync_at = ?, synced_from = NULL WHERE id = ?");
  u.bind(1, in.name).bind_blob(2, seal_bound(ctx.env.key, key_binding(who.tenant_id, ctx.id), in.secret));
  u.bind(3, now + kFirstSyncDelayMs).bind(4, ctx.id).run();
  team::audit_log(c, who.tenant_id, who.user_id, was_connected ? "store.changed" : "store.reconnected",
                  {{"storeId", ctx.id}, {"marketplace", mp}, {"name", in.name}});
  Json out = one_store(c, ctx.id);
  tx.commit();
  return ok(out);
}

// Running it on a store that has no key goes through the same steps and succeeds again.
Reply disconnect(Ctx& ctx, const std::string& mp) {
  ctx.body({});
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  const int64_t now = now_ms();
  WriteTx tx(c);
  Stmt q(c, "SELECT name FROM stores WHERE id = ? AND tenant_id = ? AND source = ?");
  q.bind(1, ctx.id).bind(2, who.tenant_id).bind(3, mp);
  if (!q.step()) fail(404, "not_found", "Магазин не найден.");
  // The key is erased; the store, its orders and its history stay. Its open incident ends with it.
  Stmt u(c, "UPDATE stores SET secret = NULL, next_sync_at = NULL WHERE id = ?");
  // Clearing both columns together leaves no planned synchronisation for a store without a key.
  u.bind(1, ctx.id).run();
  notifications::sync_closed(c, who.tenant_id, ctx.id, now);
  // The name comes from `q`, which has to stay on its row until this point.
  team::audit_log(c, who.tenant_id, who.user_id, "store.disconnected",
                  {{"storeId", ctx.id}, {"marketplace", mp}, {"name", q.text(0)}});
  tx.commit();
  return ok({{"ok", true}});
}

}  // namespace ilvara::server::stores
