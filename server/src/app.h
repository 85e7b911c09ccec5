// The pilot service: routes, authorisation, validation and the shared request plumbing.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "crypto.h"
#include "db.h"
#include "util.h"

namespace ilvara::server {

struct Config {
  std::string host = "127.0.0.1";
  int port = 4000;
  std::string data_dir;
  std::vector<std::string> cors_origins;
  int64_t session_ttl_seconds = 12 * 3600;
  std::string public_url = "http://localhost:3000";
  int threads = 96;
  // Benchmark baseline routes (PUT/GET /bench/static/{name}): off unless asked for on the command line.
  bool bench_static = false;
};

// An error answer: {"error": code, "message": text} plus optional members.
struct ApiError {
  int status;
  std::string code;
  std::string message;
  Json extra = Json::object();
};

[[noreturn]] void fail(int status, std::string code, std::string message);
[[noreturn]] void invalid(std::string message);  // 400 invalid_input

struct Caller {
  std::string user_id, tenant_id, tenant_name, email, role, token_hash;
  bool email_verified = false;
  bool mfa_enabled = false;
  bool platform_admin = false;
  bool managing() const { return role == "owner" || role == "manager"; }
  bool editing() const { return role != "viewer"; }
};

// Sliding-window counters kept in memory (they start empty at every start of the service).
class RateLimiter {
 public:
  bool over(const std::string& key, size_t limit, int64_t window_ms);
  void record(const std::string& key);
  void clear(const std::string& key);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> hits_;
  int64_t window_ms_ = 60 * 60 * 1000;
  void prune(std::deque<int64_t>& q, int64_t now, int64_t window);
};

// Letters go to files in <data-dir>/outbox: there is no mail delivery in the pilot.
class Outbox {
 public:
  Outbox(std::string dir, std::string tmp_dir) : dir_(std::move(dir)), tmp_(std::move(tmp_dir)) {}
  const std::string& dir() const { return dir_; }
  void write(const std::string& kind, const std::string& to, const std::string& text);

 private:
  std::string dir_, tmp_;
  std::atomic<uint64_t> seq_{0};
};

struct Ctx {
  const httplib::Request& req;
  httplib::Response& res;
  Caller caller;  // filled for authenticated routes
  Db::Lease conn;
  int status = 200;

  // The request body as a JSON object with exactly the allowed members ("?name" marks an optional one).
  Json body(std::initializer_list<const char*> members) const;
  std::string id{};  // the identifier in the path of routes like /orders/{id}
  std::string param(size_t) const { return id; }
  std::string client_address() const { return req.remote_addr; }
};

class App {
 public:
  App(Config cfg, Db& db, SecretKey key, Outbox& outbox);
  void install(httplib::Server& svr);

 private:
  enum class Auth { none, user };
  using Handler = std::function<Json(Ctx&)>;
  // Routes are looked up in tables (an exact path, or a prefix + identifier + suffix), not by trying one
  // regular expression after another.
  struct Route {
    Auth auth;
    Handler handler;
  };
  struct IdRoute {
    std::string prefix, suffix;
    Route route;
  };
  void route(const std::string& method, const std::string& pattern, Auth auth, Handler h);
  void dispatch(const std::string& method, const httplib::Request& req, httplib::Response& res);
  void bench_static(const std::string& method, const httplib::Request& req, httplib::Response& res);
  void run(const Route& r, const std::string& method, const std::string& id, const httplib::Request& req,
           httplib::Response& res);
  std::map<std::string, Route> exact_;                  // "GET /orders"
  std::map<std::string, std::vector<IdRoute>> by_id_;  // method -> routes with an identifier
  Caller authenticate(Conn& c, const httplib::Request& req);
  void add_cors(const httplib::Request& req, httplib::Response& res) const;

  // accounts
  Json reg(Ctx&);
  Json login(Ctx&);
  Json logout(Ctx&);
  Json me(Ctx&);
  Json forgot(Ctx&);
  Json reset(Ctx&);
  Json verification_request(Ctx&);
  Json verification_confirm(Ctx&);
  Json password_change(Ctx&);
  Json security(Ctx&);
  Json mfa_setup(Ctx&);
  Json mfa_enable(Ctx&);
  Json mfa_disable(Ctx&);
  void require_current_password(Conn& c, const Caller& who, const std::string& password);
  // workspace
  Json orders(Ctx&);
  Json orders_page(Ctx&);
  Json orders_stores(Ctx&);
  Json order_patch(Ctx&);
  Json orders_export(Ctx&);
  Json orders_import(Ctx&);
  Json issues(Ctx&);
  Json issue_resolve(Ctx&);
  Json members(Ctx&);
  Json members_removed(Ctx&);
  Json members_workload(Ctx&);
  Json member_create(Ctx&);
  Json member_delete(Ctx&);
  Json member_restore(Ctx&);
  Json audit(Ctx&);
  Json sync_failures(Ctx&);
  // KM
  Json km_access(Ctx&);
  Json km_intents(Ctx&);
  Json km_preview(Ctx&);
  Json km_session(Ctx&);
  Json km_create(Ctx&);
  Json km_claim(Ctx&);
  Json km_result(Ctx&);
  Json km_reprint(Ctx&);
  Json km_verify(Ctx&);

  // helpers shared by the routes
  std::string new_session(Conn& c, const std::string& user_id);
  bool check_second_factor(Conn& c, const std::string& user_id, const std::string& code);
  struct Letter {
    std::string kind, to, text;
  };
  // Stores a one-time letter token (inside the caller's transaction); the letter is written after the commit.
  Letter prepare_letter(Conn& c, const std::string& user_id, const std::string& email, const std::string& purpose);
  void rate_limit(const std::string& key, size_t limit, int64_t window_ms);
  void require_managing(const Caller& c) const;
  void require_editing(const Caller& c) const;
  void require_owner(const Caller& c) const;
  Json order_json(Conn& c, const std::string& tenant_id, const std::string& id);

  Config cfg_;
  Db& db_;
  SecretKey key_;
  Outbox& outbox_;
  RateLimiter limiter_;
  std::mutex static_mu_;
  std::map<std::string, std::shared_ptr<const std::string>> static_bodies_;
};

// Writes an audit entry inside the caller's transaction.
void audit_log(Conn& c, const std::string& tenant_id, const std::optional<std::string>& user_id,
               const std::string& action, const Json& details);

}  // namespace ilvara::server
