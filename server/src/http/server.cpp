#include "http/server.h"

#include <limits>

#include "http/errors.h"

namespace ilvara::server::http {

namespace {

// Whole strings are compared, so scheme, port and letter case must all match the configured entry.
bool allowed_origin(const Config& cfg, const std::string& origin) {
  for (const auto& o : cfg.cors_origins)
    if (o == origin) return true;
  return false;
}

// Every answer: no caching, no type sniffing, and the CORS headers for a configured origin.
void finish(const Config& cfg, const Request& req, Answer& a) {
  a.headers.emplace_back("Cache-Control", "no-store");
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  std::string origin = req.header("Origin");
  if (origin.empty()) return;
  if (allowed_origin(cfg, origin)) {
    a.headers.emplace_back("Access-Control-Allow-Origin", origin);
    a.headers.emplace_back("Access-Control-Expose-Headers", "Content-Disposition, Retry-After");
  }
  a.headers.emplace_back("Vary", "Origin");
}

Answer answer_of(Response& res) {
  Answer a;
  a.status = res.status;
  for (auto& [name, value] : res.headers) a.headers.emplace_back(name, value);
  a.body = std::make_shared<const std::string>(std::move(res.body));  // moved: a list of orders is large
  return a;
}

void preflight(const Config& cfg, const Request& req, Response& res) {
  if (!allowed_origin(cfg, req.header("Origin"))) {
    write_error(res, {403, "cors_forbidden", "Источник запроса не разрешён."});
    return;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
  res.set_header("Access-Control-Max-Age", "600");
}

// A streamed answer gets the headers of every answer too.
class FinishedStream : public AnswerStream {
 public:
  FinishedStream(AnswerStream& inner, const Config& cfg, const Request& req)
      : inner_(inner), cfg_(cfg), req_(req) {}
  void begin(int status, Headers headers) override {
    Answer a;
    a.headers = std::move(headers);
    finish(cfg_, req_, a);
    inner_.begin(status, std::move(a.headers));
  }
  void piece(std::string bytes) override { inner_.piece(std::move(bytes)); }
  void end() override { inner_.end(); }

 private:
  AnswerStream& inner_;
  const Config& cfg_;
  const Request& req_;
};

}  // namespace

std::optional<Answer> BenchStatic::handle(const Request& req) {
  if (req.path.rfind("/bench/static/", 0) != 0) return std::nullopt;
  std::string name = req.path.substr(std::string("/bench/static/").size());
  bool ok = !name.empty() && name.size() <= 40;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  if (!ok) return std::nullopt;
  Answer a;
  a.headers.emplace_back("Content-Type", kJsonType);
  if (req.method == "PUT") {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[name] = std::make_shared<const std::string>(req.body);
    a.body = std::make_shared<const std::string>(R"({"ok":true})");
    return a;
  }
  if (req.method != "GET" && req.method != "HEAD") return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = bodies_.find(name);
  if (it == bodies_.end()) return std::nullopt;
  a.body = it->second;  // shared, not copied: the baseline pays no copy that the real routes do not pay either
  return a;
}

EngineHandlers handlers(const Router& router, Env& env, BenchStatic& bench) {
  EngineHandlers h;
  h.serve = [&router, &env, &bench](Request& req, AnswerStream* stream) {
    const Config& cfg = env.cfg;
    Response res;
    std::shared_ptr<const std::string> kept;  // a kept answer text: shared, not copied
    const std::string method = req.method == "HEAD" ? "GET" : req.method;  // the engine drops the body of HEAD
    if (method == "OPTIONS") {
      preflight(cfg, req, res);
    } else if (method == "GET" || method == "POST" || method == "PATCH" || method == "PUT" || method == "DELETE") {
      std::optional<FinishedStream> finished;
      if (stream) finished.emplace(*stream, cfg, req);
      if (!router.dispatch(env, method, req, res, finished ? &*finished : nullptr, &kept)) {
        if (cfg.bench_static) {
          if (auto a = bench.handle(req)) {
            finish(cfg, req, *a);
            return std::move(*a);
          }
        }
        write_error(res, no_route());
      }
    } else {
      write_error(res, {405, "method_not_allowed", "Метод запроса не поддерживается."});
    }
    Answer a = answer_of(res);
    if (kept) a.body = std::move(kept);
    finish(cfg, req, a);
    return a;
  };
  // A body that anyone may send without signing in is small (a sign-in, a letter, a reset): the cap keeps many
  // such bodies at once from taking the service's memory.
  h.body_limit = [&router](const std::string& method, const std::string& path) {
    return router.anonymous(method, path) ? kAnonymousBodyBytes : std::numeric_limits<size_t>::max();
  };
  h.refuse = [&env](const Request& req, int status, const char* code, const char* message) {
    Response res;
    write_error(res, {status, code, message});
    Answer a = answer_of(res);
    finish(env.cfg, req, a);
    return a;
  };
  return h;
}

}  // namespace ilvara::server::http
