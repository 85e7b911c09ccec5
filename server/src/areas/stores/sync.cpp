// Synchronisation of one store: its orders fetched from the marketplace with its key and stored page by page,
// then the outcome recorded. A failure is answered as a failure (never as success), with the error's text.
#include "areas/stores/sync.h"

#include <iostream>
#include <thread>

#include "areas/notifications/notifications.h"
#include "areas/orders/sync.h"
#include "areas/stores/handlers.h"
#include "areas/stores/schedule.h"
#include "common/bound_secret.h"
#include "peers/marketplace.h"

namespace ilvara::server::stores {

namespace {

constexpr int64_t kLookBackMs = 7LL * 24 * 3600 * 1000;  // Ozon: shipment dates from this far back
constexpr int64_t kOverlapMs = 60LL * 60 * 1000;          // later ones overlap the previous one by this much
constexpr auto kAnswerWithin = std::chrono::seconds(15);  // below the client's 20 s limit

// Thrown by the sink callbacks to leave mp->fetch between pages when the service stops. It does
// not derive from std::exception, so a handler for that type does not take it for an error.
struct Stopped {};

// Text that is not a JSON object gives nullopt, which run_sync reports as AUTH. Absent fields
// become empty strings: a Wildberries key has only token, an Ozon key only clientId and apiKey.
std::optional<peers::Credentials> credentials(const std::string& json) {
  Json j = Json::parse(json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  peers::Credentials c;
  c.token = j.value("token", "");
  c.client_id = j.value("clientId", "");
  c.api_key = j.value("apiKey", "");
  return c;
}

// Writes the outcome and the time of the next run in one transaction with the notification calls.
// A failure leaves last_synced_at and synced_from alone, so the next Wildberries request still
// reaches back to the last success.
void record(http::Env& env, Conn& c, const std::string& store_id, const std::string& tenant, const std::string& name,
            const std::string& source, int64_t started, const std::optional<peers::Failure>& failure) {
  const int64_t now = now_ms();
  WriteTx tx(c);
  if (!failure) {
    // synced_from takes the start of the run, not its end, so orders that appear while pages are
    // being read fall into the next period. The CASE keeps a store disconnected during the run off
    // the schedule.
    Stmt u(c, "UPDATE stores SET last_synced_at = ?1, last_error = NULL, failures = 0, synced_from = ?2, "
              "next_sync_at = CASE WHEN secret IS NULL THEN NULL ELSE ?3 END WHERE id = ?4");
    u.bind(1, now).bind(2, started).bind(3, now + kSyncIntervalMs).bind(4, store_id).run();
    notifications::sync_closed(c, tenant, store_id, now);
  } else {
    Stmt f(c, "SELECT failures FROM stores WHERE id = ?");
    f.bind(1, store_id);
    f.step();
    // The third failure in a row gives a pause of 4 minutes; if the marketplace asked for 600 s,
    // it becomes 10 minutes.
    const int64_t failures = f.int64(0) + 1;
    Stmt u(c, "UPDATE stores SET failures = ?1, last_error = ?2, "
              "next_sync_at = CASE WHEN secret IS NULL THEN NULL ELSE ?3 END WHERE id = ?4");
    u.bind(1, failures).bind(2, error_text(failure->code));
    u.bind(3, now + retry_delay_ms(failures, failure->retry_after_seconds)).bind(4, store_id).run();
    notifications::sync_failed(c, {tenant, store_id, source, name, failure->code, now},
                               !env.cfg.telegram_api_url.empty());
  }
  tx.commit();
}

// What the team is told of a run: one notice per kind for the problems of its new orders, one for the orders the
// marketplace took back.
void tell(Conn& c, const std::string& tenant, const std::string& name, const notifications::IssueClaim& issues,
          const std::vector<std::pair<std::string, std::string>>& withdrawn) {
  if (issues.issues.empty() && withdrawn.empty()) return;
  WriteTx tx(c);
  const int64_t now = now_ms();
  notifications::queue_claimed(c, tenant, issues, now);
  notifications::orders_withdrawn(c, tenant, name, withdrawn, now);
  tx.commit();
}

}  // namespace

std::string error_text(const std::string& code) {
  static const std::map<std::string, std::string> texts = {
      {"AUTH", "Маркетплейс отклонил ключ или ограничил права доступа"},
      {"RATE_LIMIT", "Маркетплейс ограничил частоту запросов"},
      {"PAYMENT_REQUIRED", "Маркетплейс запросил оплату доступа к API"},
      {"HTTP", "API маркетплейса вернул ошибку"},
      {"NETWORK", "Не удалось связаться с маркетплейсом"},
      {"INVALID_RESPONSE", "Маркетплейс вернул некорректные данные"},
      {"INVALID_INPUT", "Ошибка в данных запроса"},
      {"PAGINATION_LIMIT", "Достигнут лимит страниц ответа"},
      {"DEADLINE", "Истекло время синхронизации"},
      {"NETWORK_OR_VALIDATION", "Ошибка подключения или проверки данных"},
  };
  auto it = texts.find(code);
  return it == texts.end() ? "Ошибка синхронизации" : it->second;
}

// The NOT_CONNECTED, DISABLED and STOPPED returns skip record(), so the store's failure count and
// last error stay as they were. Called through Runs, which keeps a store to one run at a time.
SyncResult run_sync(http::Env& env, const std::string& store_id) {
  auto lease = env.db.acquire();
  Conn& c = *lease;
  std::string tenant, name, source, sealed;
  std::optional<int64_t> synced_from;
  {
    Stmt q(c, "SELECT tenant_id, name, source, secret, synced_from FROM stores WHERE id = ? AND secret IS NOT NULL");
    q.bind(1, store_id);
    if (!q.step()) return {false, "NOT_CONNECTED"};
    tenant = q.text(0), name = q.text(1), source = q.text(2), sealed = q.text(3), synced_from = q.opt_int64(4);
  }
  const std::string& url = peer_url(env.cfg, source);
  std::string why;
  auto endpoint = url.empty() ? std::nullopt : peers::parse_endpoint(url, why);
  if (!endpoint) return {false, "DISABLED"};
  const int64_t started = now_ms();
  SyncResult result;
  std::optional<peers::Failure> failure;
  notifications::IssueClaim issues;                             // of the new orders, told when the run ends
  std::vector<std::pair<std::string, std::string>> withdrawn;  // number and reason
  // The binding must be built from the same company and store ids as when the key was sealed. A
  // key that does not open is recorded like a refusal by the marketplace and retried with a
  // growing pause.
  auto opened = open_bound(env.key, key_binding(tenant, store_id), sealed);
  auto creds = opened ? credentials(*opened) : std::nullopt;
  if (!creds) {
    failure = peers::Failure{"AUTH", "the stored key does not open with this service key", std::nullopt};
  } else {
    auto mp = source == "wb" ? peers::wildberries(*endpoint) : peers::ozon(*endpoint);
    peers::FetchLimits limits;
    limits.deadline_ms = started + kSyncDeadlineMs;
    // If the last successful Wildberries run started at 12:00, this one asks from 11:00; without
    // synced_from (a new store or a changed key) it asks from 0. Orders that come again are not
    // added twice, because add_synced leaves known ones as they are.
    peers::FetchRequest ask;
    // Wildberries narrows this to the period its order list allows; Ozon reads shipment dates from here on.
    ask.since_ms = source == "wb" && synced_from ? *synced_from - kOverlapMs
                   : source == "wb"              ? 0
                                                 : started - kLookBackMs;
    // Read before any page is stored, so it holds the queue as it stood before this run, without
    // the orders the run adds.
    ask.open_ids = orders::open_numbers(c, store_id);
    peers::Sink sink;
    sink.open = [&](const std::vector<peers::PeerOrder>& page) {
      std::vector<orders::SyncedOrder> list;
      for (const auto& o : page) {
        // Filled by position: the values must follow the field order of SyncedOrder, and swapping
        // sku with title or created_at with due_at would still compile.
        orders::SyncedOrder s{o.external_id, o.article, o.sku, o.title, o.created_at, o.due_at, o.group, {}};
        for (const auto& i : o.items) s.items.push_back({i.article, i.sku, i.title, i.quantity});
        list.push_back(std::move(s));
      }
      std::vector<std::string> added_ids;
      WriteTx tx(c);
      const int64_t at = now_ms();
      orders::SyncCount n = orders::add_synced(c, tenant, store_id, source, list, at, &added_ids);
      // Claimed in the page's own transaction: the periodic look at the deadlines never sees them unclaimed.
      auto claimed = notifications::claim_issues(c, tenant, added_ids, at);
      tx.commit();
      // Collected only after the commit, so no notice or count speaks of orders whose page was not
      // stored.
      issues.issues.insert(issues.issues.end(), claimed.issues.begin(), claimed.issues.end());
      result.added += n.added;
      result.fetched += static_cast<int64_t>(page.size());
      // Checked after the commit, so the page in hand is kept when the service stops.
      if (Runs::get().stopping()) throw Stopped{};
    };
    sink.withdrawn = [&](const std::vector<peers::Withdrawal>& list) {
      std::vector<orders::Withdrawn> w;
      for (const auto& x : list) w.push_back({x.external_id, x.reason, x.status});
      WriteTx tx(c);
      // Returns only the orders withdrawn by this call, so a cancellation repeated in later runs
      // is not told again. fetched below counts the whole list, known withdrawals included.
      auto now_withdrawn = orders::withdraw_synced(c, tenant, store_id, source, w, now_ms());
      tx.commit();
      for (auto& o : now_withdrawn) withdrawn.emplace_back(o.external_id, o.reason);
      result.fetched += static_cast<int64_t>(list.size());
      if (Runs::get().stopping()) throw Stopped{};
    };
    try {
      failure = mp->fetch(*creds, ask, limits, sink);
    } catch (const Stopped&) {
      tell(c, tenant, name, issues, withdrawn);
      return {false, "STOPPED", result.added, result.fetched};  // the service is stopping; the next start retries
    }
  }
  // Told on failure too, as on a stop above: the pages already stored will be known orders in the
  // next run and absent from its added_ids, so this run has to send their notices.
  tell(c, tenant, name, issues, withdrawn);
  if (failure)
    std::cerr << "sync: store " << store_id << " (" << source << "): " << failure->code << ": " << failure->detail
              << std::endl;
  record(env, c, store_id, tenant, name, source, started, failure);
  result.ok = !failure;
  if (failure) result.error_code = failure->code;
  return result;
}

Runs& Runs::get() {
  static Runs runs;
  return runs;
}

// Joins the store's current run if there is one, otherwise starts one on a detached thread. mu_ is
// held from the lookup to the insertion, so two callers cannot start the same store twice. env is
// captured by reference and must outlive the run.
std::shared_future<SyncResult> Runs::start(http::Env& env, const std::string& store_id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) {
    std::promise<SyncResult> p;
    p.set_value({false, "STOPPED"});
    return p.get_future().share();
  }
  auto it = running_.find(store_id);
  if (it != running_.end()) return it->second;
  auto promise = std::make_shared<std::promise<SyncResult>>();
  std::shared_future<SyncResult> f = promise->get_future().share();
  running_.emplace(store_id, f);
  std::thread([this, &env, store_id, promise] {
    SyncResult r;
    try {
      // Called without mu_: run_sync calls stopping(), which locks this non-recursive mutex
      // itself.
      r = run_sync(env, store_id);
    } catch (const std::exception& e) {
      std::cerr << "sync: store " << store_id << ": " << e.what() << std::endl;
      // An exception leaving the thread function would end the process, and the callers waiting on
      // the future need a value.
      r = {false, "INTERNAL"};
    }
    {
      // Out of the list before the answer is given: a request right after it starts a new run instead of
      // joining this finished one.
      std::lock_guard<std::mutex> l(mu_);
      running_.erase(store_id);
      idle_.notify_all();
    }
    promise->set_value(r);
  }).detach();
  return f;
}

// A snapshot that may be out of date on return; start() looks again under the lock, so a caller
// may act on it.
bool Runs::running(const std::string& store_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.count(store_id) != 0;
}

size_t Runs::active() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.size();
}

// Returns copies, so the scheduler can query the database for each id without holding mu_.
std::vector<std::string> Runs::store_ids() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, run] : running_) ids.push_back(id);
  return ids;
}

bool Runs::stopping() {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

// From here start() refuses new runs, and current ones stop after the page they are storing. The
// limit bounds the wait, not the runs themselves.
void Runs::drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  idle_.wait_for(lock, limit, [this] { return running_.empty(); });
}

Reply sync_now(Ctx& ctx, const std::string& mp) {
  ctx.body({});
  std::string name;
  {
    // run_sync finds the store by id alone, so its company and marketplace have to be checked
    // here, before the run starts.
    Stmt q(*ctx.conn, "SELECT name, secret IS NOT NULL FROM stores WHERE id = ? AND tenant_id = ? AND source = ?");
    q.bind(1, ctx.id).bind(2, ctx.caller.tenant_id).bind(3, mp);
    if (!q.step()) fail(404, "not_found", "Магазин не найден.");
    name = q.text(0);
    if (!q.int64(1)) fail(409, "store_disconnected", "Магазин «" + name + "» отключён: подключите его снова с ключом.");
  }
  if (peer_url(ctx.env.cfg, mp).empty())
    fail(409, "sync_disabled", "Синхронизация выключена на сервере: адрес API маркетплейса не задан.");
  std::shared_future<SyncResult> run = Runs::get().start(ctx.env, ctx.id);
  // Giving up the wait does not stop the run: the future comes from a promise, so dropping it does
  // not block, and the run goes on in its own thread.
  if (run.wait_for(kAnswerWithin) != std::future_status::ready)
    fail(409, "sync_running", "Синхронизация «" + name + "» ещё идёт: полученные заказы уже сохранены, остальные "
                              "загрузятся в фоне. Обновите список через минуту.");
  const SyncResult& r = run.get();
  if (r.ok) return ok({{"ok", true}, {"added", r.added}, {"fetched", r.fetched}});
  // The key can be erased between the check above and the run's own lookup.
  if (r.error_code == "NOT_CONNECTED")
    fail(409, "store_disconnected", "Магазин «" + name + "» отключён: подключите его снова с ключом.");
  if (r.error_code == "INTERNAL") fail(500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже.");
  if (r.error_code == "STOPPED" || r.error_code == "DISABLED")
    fail(503, "busy", "Синхронизация прервана: сервер останавливается. Повторите попытку.");
  // The codes left here are failures that record() has stored, so the client gets the same text as
  // the store's lastError.
  throw ApiError{502, "sync_failed", error_text(r.error_code), {{"errorCode", r.error_code}}};
}

}  // namespace ilvara::server::stores
