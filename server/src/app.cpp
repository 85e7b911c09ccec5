/*
 * Turns HTTP requests into API answers: install() registers one catch-all handler per method,
 * dispatch() finds the route in two tables, and run() leases a database connection, checks the
 * session where the route asks for one and calls the handler. A handler returns Json or leaves by
 * throwing ApiError through fail(), and run() turns either into a response. The route tables are
 * filled by install() and read later without a lock, so registration has to be finished before the
 * server listens. The rate limiter and the stored benchmark bodies are shared between request
 * threads, each under its own mutex.
 */
#include "app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <sqlite3.h>

namespace ilvara::server {

// Does not return, so callers need no return after it. ApiError is a plain struct and not a
// std::exception: a catch of std::exception on the way up does not stop it, and run() has its own
// clause for it.
void fail(int status, std::string code, std::string message) {
  throw ApiError{status, std::move(code), std::move(message)};
}
void invalid(std::string message) { fail(400, "invalid_input", std::move(message)); }

// ---------------------------------------------------------------------------------------------------------------
// Rate limits

void RateLimiter::prune(std::deque<int64_t>& q, int64_t now, int64_t window) {
  while (!q.empty() && q.front() <= now - window) q.pop_front();
}

// Only looks and counts nothing; hits are added by record(). Hits of exactly window_ms ago or
// older are dropped first, then the rest is compared: with limit 5 and a window of 900000 ms, the
// answer turns true once five hits lie within the last 15 minutes.
bool RateLimiter::over(const std::string& key, size_t limit, int64_t window_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = hits_.find(key);
  // Uses find() and not [], so asking about an unknown key does not add it to the map.
  if (it == hits_.end()) return false;
  prune(it->second, now_ms(), window_ms);
  return it->second.size() >= limit;
}

void RateLimiter::record(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& q = hits_[key];
  int64_t now = now_ms();
  // Trims by the limiter's own hour and not by a caller's window, which is unknown here. Windows
  // passed to over() therefore have to stay within an hour.
  prune(q, now, window_ms_);
  q.push_back(now);
  if (hits_.size() > 100000) {  // keep memory bounded under a flood of distinct keys
    for (auto it = hits_.begin(); it != hits_.end();) {
      prune(it->second, now, window_ms_);
      // erase() returns the next element, so the loop header has no increment. The key just
      // recorded survives the sweep because its newest hit is from now.
      it = it->second.empty() ? hits_.erase(it) : std::next(it);
    }
  }
}

// Forgets the key's whole history, so the next over() for it starts from zero. An unknown key is
// simply ignored.
void RateLimiter::clear(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  hits_.erase(key);
}

// ---------------------------------------------------------------------------------------------------------------
// Outbox

void Outbox::write(const std::string& kind, const std::string& to, const std::string& text) {
  // The first 19 characters go up to the seconds; without '-' and ':' the stamp above becomes
  // 20261213T184338, and the name then starts with 20261213T184338Z-000001 for the first letter of
  // this process.
  std::string stamp = iso_time(now_ms());  // 2026-12-13T18:43:38.123Z
  std::string compact;
  for (char c : stamp.substr(0, 19))
    if (c != '-' && c != ':') compact.push_back(c);
  // The recipient becomes part of a file name, so '@' is spelled out and each byte outside the
  // listed ASCII set turns into '_'. A slash cannot get through and point to another directory.
  std::string who;
  for (char c : to) {
    if (c == '@') who += "_at_";
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_')
      who.push_back(c);
    else who.push_back('_');
  }
  char seq[16];
  // The atomic increment gives each letter of this process its own number, which keeps names apart
  // when several letters to one recipient fall into the same second.
  std::snprintf(seq, sizeof seq, "%06llu", static_cast<unsigned long long>(++seq_));
  std::string name = compact + "Z-" + seq + "-" + kind + "-" + who + ".txt";
  std::string tmp = tmp_ + "/" + name;
  // Mode 0600 keeps the letter readable by the service's own user only. The file is built in tmp_,
  // which must be on the same file system as dir_, because rename() cannot move a file across file
  // systems.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write a letter into the outbox");
  // A short write counts as a failure just like an error. fsync() comes before the rename so that
  // the text is on disk before the letter appears under its final name.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Readers of the outbox only ever see whole letters.
  if (!ok || ::rename(tmp.c_str(), (dir_ + "/" + name).c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write a letter into the outbox");
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Request plumbing

Json Ctx::body(std::initializer_list<const char*> members) const {
  // Stays true for an empty list as well, so body({}) accepts a request without a body and yields
  // an empty object.
  bool all_optional = true;
  for (const char* m : members)
    if (m[0] != '?') all_optional = false;
  Json value;
  // An absent body is judged before the Content-Type, so a request with only optional members may
  // omit both.
  if (req.body.empty()) {
    if (!all_optional) fail(400, "invalid_json", "Нужно тело запроса в формате JSON.");
    value = Json::object();
  } else {
    std::string type = req.get_header_value("Content-Type");
    // Parameters and case do not matter: "Application/JSON; charset=utf-8" is compared as
    // "application/json". Without a ';' find() gives npos and substr() keeps the whole value.
    type = lower(trim(type.substr(0, type.find(';'))));
    if (type != "application/json")
      fail(415, "unsupported_media_type", "Тело запроса должно иметь тип application/json.");
    try {
      value = parse_strict_json(req.body);
    } catch (const std::invalid_argument&) {
      fail(400, "invalid_json", "Тело запроса не является корректным JSON (повторяющиеся поля не допускаются).");
    }
    if (!value.is_object()) fail(400, "invalid_json", "Тело запроса должно быть JSON-объектом.");
  }
  // Unknown members are refused before missing ones are looked for, so a misspelt required field
  // is reported under the name the client sent.
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool known = false;
    for (const char* m : members) {
      const char* name = m[0] == '?' ? m + 1 : m;
      if (it.key() == name) known = true;
    }
    if (!known) invalid("Неизвестное поле «" + it.key() + "».");
  }
  // Checks presence only: a member that is null passes here, and its type is left to the code that
  // reads it.
  for (const char* m : members)
    if (m[0] != '?' && !value.contains(m)) invalid(std::string("Не хватает поля «") + m + "».");
  return value;
}

// db and outbox are kept as references and must outlive the App.
App::App(Config cfg, Db& db, SecretKey key, Outbox& outbox)
    : cfg_(std::move(cfg)), db_(db), key_(std::move(key)), outbox_(outbox) {}

// Echoes the origin only on an exact match with a configured one. Vary is set for a refused origin
// too, so that a cache does not hand an answer made for one origin to another.
void App::add_cors(const httplib::Request& req, httplib::Response& res) const {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return;
  for (const auto& allowed : cfg_.cors_origins) {
    if (origin == allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      // Browsers hide these two headers from scripts on other origins unless they are listed here.
      res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Retry-After");
      break;
    }
  }
  res.set_header("Vary", "Origin");
}

namespace {
// The extra members go in first, so "error" and "message" win over members of the same name. Extra
// data that is not an object is dropped.
void write_error(httplib::Response& res, const ApiError& e) {
  Json body = e.extra.is_object() ? e.extra : Json::object();
  body["error"] = e.code;
  body["message"] = e.message;
  res.status = e.status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}
}  // namespace

// Splits a pattern around its single {id}, which is four characters long: "/issues/{id}/resolve"
// gives the prefix "/issues/" and the suffix "/resolve". Registering an exact pattern twice
// replaces the first handler.
void App::route(const std::string& method, const std::string& pattern, Auth auth, Handler h) {
  auto at = pattern.find("{id}");
  if (at == std::string::npos) {
    exact_[method + " " + pattern] = Route{auth, std::move(h)};
  } else {
    by_id_[method].push_back(IdRoute{pattern.substr(0, at), pattern.substr(at + 4), Route{auth, std::move(h)}});
  }
}

void App::dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  // Exact paths come first. The method is part of the key, so a known path with an unregistered
  // method ends in the same 404 as an unknown path.
  auto it = exact_.find(method + " " + req.path);
  if (it != exact_.end()) return run(it->second, method, "", req, res);
  auto list = by_id_.find(method);
  if (list != by_id_.end()) {
    for (const auto& r : list->second) {
      const std::string& p = req.path;
      // 36 is the length of a UUID in text form. For "/issues/{id}/resolve" the path must have 8 +
      // 36 + 8 = 52 characters; this check also keeps the offsets in the comparisons below from
      // running past the path.
      if (p.size() != r.prefix.size() + 36 + r.suffix.size()) continue;
      if (p.compare(0, r.prefix.size(), r.prefix) != 0) continue;
      if (p.compare(p.size() - r.suffix.size(), r.suffix.size(), r.suffix) != 0) continue;
      std::string id = p.substr(r.prefix.size(), 36);
      if (!is_uuid(id)) break;  // not an identifier: no such object
      // The identifier is passed on in lower case, so handlers see one spelling whatever the
      // client typed.
      return run(r.route, method, lower(id), req, res);
    }
  }
  if (cfg_.bench_static && req.path.rfind("/bench/static/", 0) == 0) return bench_static(method, req, res);
  write_error(res, {404, "not_found", "Такого адреса API нет."});
}

// A prepared body answered as it is (only with --bench-static): the baseline against which the benchmark
// measures the real routes. It is looked up after the API routes, so it pays the same routing.
void App::bench_static(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.substr(std::string("/bench/static/").size());
  bool ok = !name.empty() && name.size() <= 40;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  if (!ok) return write_error(res, {404, "not_found", "Такого адреса API нет."});
  if (method == "PUT") {
    std::lock_guard<std::mutex> lock(static_mu_);
    // Replaces the pointer and not the text behind it, so a GET still streaming the previous body
    // keeps reading intact data.
    static_bodies_[name] = std::make_shared<const std::string>(req.body);
    res.set_content(R"({"ok":true})", "application/json; charset=utf-8");
    return;
  }
  // Only the pointer is copied under the lock; the sending happens without it, so a slow client
  // does not hold up others.
  std::shared_ptr<const std::string> body;
  {
    std::lock_guard<std::mutex> lock(static_mu_);
    auto it = static_bodies_.find(name);
    if (it != static_bodies_.end()) body = it->second;
  }
  if (!body || method != "GET") return write_error(res, {404, "not_found", "Такого адреса API нет."});
  // Streamed from the stored text, so the baseline pays no copy that the real routes do not pay either.
  res.set_content_provider(body->size(), "application/json; charset=utf-8",
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             // The lambda holds its own shared_ptr, which keeps the text alive
                             // until the last chunk is sent, after this function has returned.
                             return sink.write(body->data() + offset, length);
                           });
}

void App::run(const Route& r, const std::string& method, const std::string& id, const httplib::Request& req,
              httplib::Response& res) {
  try {
    // Leasing the connection and authenticating sit inside the try block, so their failures get a
    // JSON answer too. The handler works on the same connection that the session check used.
    Ctx ctx{req, res, {}, db_.acquire()};
    ctx.id = id;
    // With Auth::none the caller stays empty, so such handlers must not rely on ctx.caller.
    if (r.auth == Auth::user) ctx.caller = authenticate(*ctx.conn, req);
    Json out = r.handler(ctx);
    // In that case both the returned Json and ctx.status are ignored, so the handler has to set
    // res.status itself.
    if (!res.body.empty()) return;  // the handler wrote its own answer (order lists, CSV export)
    res.status = ctx.status;
    res.set_content(out.dump(), "application/json; charset=utf-8");
  } catch (const ApiError& e) {
    // 900 seconds are the 15 minutes that the text in rate_limit() promises; change them together.
    if (e.status == 429) res.set_header("Retry-After", "900");
    write_error(res, e);
  } catch (const DbError& e) {
    // A busy or locked database is a passing state, so the client is told to retry and nothing is
    // logged. Other database errors go to the log in detail, while the client gets a general text.
    if (e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED) {
      write_error(res, {503, "busy", "Сервер занят. Повторите попытку через несколько секунд."});
    } else {
      std::cerr << "error: " << method << ' ' << req.path << ": database: " << e.what() << std::endl;
      write_error(res, {500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже."});
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << method << ' ' << req.path << ": " << e.what() << std::endl;
    write_error(res, {500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже."});
  }
}

// Resolves the bearer token to a user on each request, so a changed role or a removed account
// takes effect with the next one. All refusals share one answer that does not tell which check
// failed.
Caller App::authenticate(Conn& c, const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  auto deny = [] { fail(401, "unauthorized", "Сессия истекла или недействительна. Войдите снова."); };
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0) deny();
  std::string token = header.substr(prefix.size());
  // Length and alphabet are checked before hashing, so malformed tokens cost no query.
  if (token.size() < 16 || token.size() > 128) deny();
  for (char ch : token)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
      deny();
  Stmt q(c,
         "SELECT u.id, u.tenant_id, t.name, u.email, u.role, u.email_verified, u.mfa_secret IS NOT NULL, "
         "u.is_platform_admin FROM sessions s JOIN users u ON u.id = s.user_id JOIN tenants t ON t.id = u.tenant_id "
         "WHERE s.token_hash = ? AND s.expires_at > ? AND u.removed_at IS NULL");
  Caller caller;
  // Sessions are looked up by hash, and the hash stays in the caller so that a handler can tell
  // this session from the user's others.
  caller.token_hash = sha256_hex(token);
  q.bind(1, caller.token_hash).bind(2, now_ms());
  if (!q.step()) deny();
  caller.user_id = q.text(0);
  caller.tenant_id = q.text(1);
  caller.tenant_name = q.text(2);
  caller.email = q.text(3);
  caller.role = q.text(4);
  caller.email_verified = q.int64(5) != 0;
  caller.mfa_enabled = q.int64(6) != 0;
  caller.platform_admin = q.int64(7) != 0;
  return caller;
}

void App::require_managing(const Caller& c) const {
  if (!c.managing()) fail(403, "forbidden", "Действие доступно только владельцу и менеджерам компании.");
}
// Refuses the single role "viewer" and lets others pass, so it needs a caller filled by
// authenticate().
void App::require_editing(const Caller& c) const {
  if (!c.editing()) fail(403, "forbidden", "Наблюдатель может только просматривать данные.");
}
void App::require_owner(const Caller& c) const {
  if (c.role != "owner") fail(403, "forbidden", "Действие доступно только владельцу компании.");
}

// Checks the limit without using it up; the calling handler decides which attempts count and
// records them.
void App::rate_limit(const std::string& key, size_t limit, int64_t window_ms) {
  if (limiter_.over(key, limit, window_ms))
    fail(429, "rate_limited", "Слишком много попыток. Повторите через 15 минут.");
}

void audit_log(Conn& c, const std::string& tenant_id, const std::optional<std::string>& user_id,
               const std::string& action, const Json& details) {
  Stmt q(c, "INSERT INTO audit (id, tenant_id, user_id, action, details, created_at) VALUES (?,?,?,?,?,?)");
  q.bind(1, new_uuid()).bind(2, tenant_id).bind(3, user_id).bind(4, action).bind(5, details.dump()).bind(6, now_ms());
  q.run();
}

void App::install(httplib::Server& svr) {
  svr.set_payload_max_length(4u * 1024u * 1024u);
  svr.set_read_timeout(20, 0);
  svr.set_write_timeout(20, 0);
  svr.set_keep_alive_max_count(1000);
  svr.set_keep_alive_timeout(10);
  svr.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

  // httplib calls this for error statuses, including those set by write_error(). An answer that
  // already has a body is left alone; only bare errors from the library, such as 413 for a body
  // above 4 MiB, get the JSON form here.
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) write_error(res, {413, "payload_too_large", "Запрос слишком большой."});
    else if (res.status == 404) write_error(res, {404, "not_found", "Такого адреса API нет."});
    else if (res.status >= 500) write_error(res, {res.status, "internal", "Внутренняя ошибка сервера."});
    else write_error(res, {res.status, "bad_request", "Некорректный запрос."});
  });
  svr.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { add_cors(req, res); });
  // Answers CORS preflights. Access-Control-Allow-Origin is not set here because the post-routing
  // hook above adds it through add_cors().
  svr.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    bool allowed = false;
    for (const auto& o : cfg_.cors_origins)
      if (o == origin) allowed = true;
    if (!allowed) {
      write_error(res, {403, "cors_forbidden", "Источник запроса не разрешён."});
      return;
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
    res.set_header("Access-Control-Max-Age", "600");
  });

  // Registered before the catch-all routes, since httplib takes the first match. It bypasses run()
  // and so answers without a database connection.
  svr.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"service":"ilvara-api"})", "application/json; charset=utf-8");
  });

  // Wraps a member function as a Handler. The lambda keeps this, so the App must outlive the
  // server.
  auto bind = [this](Json (App::*fn)(Ctx&)) { return [this, fn](Ctx& c) { return (this->*fn)(c); }; };
  auto with_id = [](const std::string& a, const std::string& b = "") { return a + "{id}" + b; };

  route("POST", "/auth/register", Auth::none, bind(&App::reg));
  route("POST", "/auth/login", Auth::none, bind(&App::login));
  route("POST", "/auth/logout", Auth::user, bind(&App::logout));
  route("POST", "/auth/password/forgot", Auth::none, bind(&App::forgot));
  route("POST", "/auth/password/reset", Auth::none, bind(&App::reset));
  route("POST", "/auth/verification/request", Auth::user, bind(&App::verification_request));
  route("POST", "/auth/verification/confirm", Auth::none, bind(&App::verification_confirm));
  route("POST", "/auth/password/change", Auth::user, bind(&App::password_change));
  route("GET", "/auth/security", Auth::user, bind(&App::security));
  route("POST", "/auth/mfa/setup", Auth::user, bind(&App::mfa_setup));
  route("POST", "/auth/mfa/enable", Auth::user, bind(&App::mfa_enable));
  route("POST", "/auth/mfa/disable", Auth::user, bind(&App::mfa_disable));
  route("GET", "/me", Auth::user, bind(&App::me));

  route("GET", "/orders", Auth::user, bind(&App::orders));
  route("GET", "/orders/page", Auth::user, bind(&App::orders_page));
  route("GET", "/orders/stores", Auth::user, bind(&App::orders_stores));
  route("GET", "/orders/export", Auth::user, bind(&App::orders_export));
  route("POST", "/orders/import", Auth::user, bind(&App::orders_import));
  route("PATCH", with_id("/orders/"), Auth::user, bind(&App::order_patch));
  route("GET", "/issues", Auth::user, bind(&App::issues));
  route("POST", with_id("/issues/", "/resolve"), Auth::user, bind(&App::issue_resolve));
  route("GET", "/members", Auth::user, bind(&App::members));
  route("GET", "/members/removed", Auth::user, bind(&App::members_removed));
  route("GET", "/members/workload", Auth::user, bind(&App::members_workload));
  route("POST", "/members", Auth::user, bind(&App::member_create));
  route("DELETE", with_id("/members/"), Auth::user, bind(&App::member_delete));
  route("POST", with_id("/members/", "/restore"), Auth::user, bind(&App::member_restore));
  route("GET", "/audit", Auth::user, bind(&App::audit));
  route("GET", "/notifications/sync-failures", Auth::user, bind(&App::sync_failures));

  route("GET", "/km/access", Auth::user, bind(&App::km_access));
  route("GET", "/km/print-intents", Auth::user, bind(&App::km_intents));
  route("POST", "/km/preview", Auth::user, bind(&App::km_preview));
  route("POST", "/km/sessions", Auth::user, bind(&App::km_session));
  route("POST", "/km/print-intents", Auth::user, bind(&App::km_create));
  route("POST", with_id("/km/print-intents/", "/claim"), Auth::user, bind(&App::km_claim));
  route("POST", with_id("/km/print-intents/", "/result"), Auth::user, bind(&App::km_result));
  route("POST", with_id("/km/print-intents/", "/reprint"), Auth::user, bind(&App::km_reprint));
  route("POST", with_id("/km/print-intents/", "/verify"), Auth::user, bind(&App::km_verify));

  for (const char* m : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
    // The name is copied into each lambda, because the handlers run long after this loop has
    // ended.
    std::string method = m;
    auto h = [this, method](const httplib::Request& req, httplib::Response& res) { dispatch(method, req, res); };
    if (method == "GET") svr.Get("/.*", h);
    else if (method == "POST") svr.Post("/.*", h);
    else if (method == "PATCH") svr.Patch("/.*", h);
    else if (method == "PUT") svr.Put("/.*", h);
    else svr.Delete("/.*", h);
  }
}

}  // namespace ilvara::server
