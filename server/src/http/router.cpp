/*
 * Registers the routes and answers requests with them. dispatch() finds the row, and run() takes a
 * database connection, checks the caller against the row's access rule, calls the handler and
 * copies its reply into the response. Exceptions derived from std::exception and ApiError become
 * error answers in run(), so handlers can simply throw.
 */
#include "http/router.h"

#include <iostream>
#include <stdexcept>

#include <sqlite3.h>

#include "common/text.h"
#include "http/auth_guard.h"
#include "http/errors.h"

namespace ilvara::server::http {

void Router::add(const std::string& method, const std::string& pattern, Access access, Handler handler) {
  if (access.kind() == Access::Kind::unset)
    throw std::logic_error("route without an access rule: " + method + " " + pattern);
  for (const auto& r : list_)
    if (r.method == method && r.pattern == pattern) throw std::logic_error("route twice: " + method + " " + pattern);
  // Copied here, since the access rule is moved into the lookup table below.
  list_.push_back({method, pattern, access});
  auto at = pattern.find("{id}");
  if (at == std::string::npos) {
    exact_[method + " " + pattern] = Route{std::move(access), std::move(handler)};
  } else {
    by_id_[method].push_back(
        IdRoute{pattern.substr(0, at), pattern.substr(at + 4), Route{std::move(access), std::move(handler)}});
  }
}

// Exact rows win over rows with an identifier; among the latter, the first registered match
// decides.
const Router::Route* Router::find(const std::string& method, const std::string& path, std::string& id) const {
  auto it = exact_.find(method + " " + path);
  if (it != exact_.end()) return &it->second;
  auto list = by_id_.find(method);
  if (list == by_id_.end()) return nullptr;
  for (const auto& r : list->second) {
    const std::string& p = path;
    // The length check also keeps the subtraction for the suffix from wrapping.
    // "/orders/{id}/items" needs 8 + 36 + 6 = 50 characters.
    if (p.size() != r.prefix.size() + 36 + r.suffix.size()) continue;
    if (p.compare(0, r.prefix.size(), r.prefix) != 0) continue;
    if (p.compare(p.size() - r.suffix.size(), r.suffix.size(), r.suffix) != 0) continue;
    id = p.substr(r.prefix.size(), 36);
    if (!common::is_uuid(id)) return nullptr;  // not an identifier: no such object
    // Handlers get the identifier in lower case, however the client wrote it.
    id = common::lower(id);
    return &r.route;
  }
  return nullptr;
}

bool Router::dispatch(Env& env, const std::string& method, const Request& req, Response& res,
                      AnswerStream* stream, std::shared_ptr<const std::string>* kept) const {
  std::string id;
  const Route* r = find(method, req.path, id);
  if (!r) return false;
  run(env, *r, method, id, req, res, stream, kept);
  return true;
}

bool Router::anonymous(const std::string& method, const std::string& path) const {
  std::string id;
  const Route* r = find(method, path, id);
  return r && r->access.kind() == Access::Kind::anonymous;
}

void Router::run(Env& env, const Route& r, const std::string& method, const std::string& id,
                 const Request& req, Response& res, AnswerStream* stream,
                 std::shared_ptr<const std::string>* kept) const {
  try {
    // Acquired inside the try, so a failure to get a connection is answered like any other
    // database error.
    Ctx ctx{req, env, env.db.acquire()};
    ctx.id = id;
    ctx.stream = stream;
    if (r.access.kind() != Access::Kind::anonymous) {
      ctx.caller = authenticate(*ctx.conn, req);
      if (r.access.kind() == Access::Kind::platform_admin) {
        // The role is checked before the second factor: a caller who is no administrator gets the
        // plain denial, not a request for a code.
        if (!ctx.caller.platform_admin) fail(403, "forbidden", r.access.denial());
        if (!ctx.caller.second_factor)
          fail(403, "admin_mfa_required",
               "Для административного доступа войдите с кодом двухфакторной защиты.");
      } else if (!r.access.allows(ctx.caller.role)) {
        fail(403, "forbidden", r.access.denial());
      }
    }
    Reply out = r.handler(ctx);
    // True still goes back from dispatch(), with `res` left as it was.
    if (out.streamed) return;  // sent through the stream; a failure before its end cuts it (see the engine)
    res.status = out.status;
    // Without a `kept` to fill, the shared text is copied, because other holders may still use it.
    if (out.kept && kept) *kept = std::move(out.kept);
    else if (out.kept) res.body = *out.kept;
    else res.body = std::move(out.body);  // moved, not copied: a list of orders can be a few hundred kilobytes
    res.set_header("Content-Type", out.content_type);
    // Set after the content type, so a Content-Type among the handler's own headers replaces it.
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
  } catch (const ApiError& e) {
    // In seconds: 900 is 15 minutes, the same for every 429 thrown here.
    if (e.status == 429) res.set_header("Retry-After", "900");
    write_error(res, e);
  } catch (const db::DbError& e) {
    // Another connection holds the lock, which usually passes: the client is told to retry, and
    // nothing is logged.
    if (e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED) {
      write_error(res, {503, "busy", "Сервер занят. Повторите попытку через несколько секунд."});
    } else {
      std::cerr << "error: " << method << ' ' << req.path << ": database: " << e.what() << std::endl;
      write_error(res, {500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже."});
    }
  } catch (const std::exception& e) {
    // The details go to the log only; the client gets a general message.
    std::cerr << "error: " << method << ' ' << req.path << ": " << e.what() << std::endl;
    write_error(res, {500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже."});
  }
}

}  // namespace ilvara::server::http
