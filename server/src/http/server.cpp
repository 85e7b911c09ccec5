#include "http/server.h"

#include "http/errors.h"

namespace ilvara::server::http {

namespace {

void add_cors(const Config& cfg, const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return;
  for (const auto& allowed : cfg.cors_origins) {
    if (origin == allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Retry-After");
      break;
    }
  }
  res.set_header("Vary", "Origin");
}

}  // namespace

void BenchStatic::handle(const std::string& method, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.substr(std::string("/bench/static/").size());
  bool ok = !name.empty() && name.size() <= 40;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
  if (!ok) return write_error(res, no_route());
  if (method == "PUT") {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[name] = std::make_shared<const std::string>(req.body);
    res.set_content(R"({"ok":true})", "application/json; charset=utf-8");
    return;
  }
  std::shared_ptr<const std::string> body;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = bodies_.find(name);
    if (it != bodies_.end()) body = it->second;
  }
  if (!body || method != "GET") return write_error(res, no_route());
  // Streamed from the stored text, so the baseline pays no copy that the real routes do not pay either.
  res.set_content_provider(body->size(), "application/json; charset=utf-8",
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

void install(httplib::Server& svr, const Router& router, Env& env, BenchStatic& bench) {
  const Config& cfg = env.cfg;
  svr.set_payload_max_length(4u * 1024u * 1024u);
  svr.set_read_timeout(20, 0);
  svr.set_write_timeout(20, 0);
  svr.set_keep_alive_max_count(1000);
  svr.set_keep_alive_timeout(10);
  svr.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) write_error(res, {413, "payload_too_large", "Запрос слишком большой."});
    else if (res.status == 404) write_error(res, no_route());
    else if (res.status >= 500) write_error(res, {res.status, "internal", "Внутренняя ошибка сервера."});
    else write_error(res, {res.status, "bad_request", "Некорректный запрос."});
  });
  svr.set_post_routing_handler(
      [&cfg](const httplib::Request& req, httplib::Response& res) { add_cors(cfg, req, res); });
  svr.Options(".*", [&cfg](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    bool allowed = false;
    for (const auto& o : cfg.cors_origins)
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

  for (const char* m : {"GET", "POST", "PATCH", "PUT", "DELETE"}) {
    std::string method = m;
    auto h = [&router, &env, &bench, method](const httplib::Request& req, httplib::Response& res) {
      if (router.dispatch(env, method, req, res)) return;
      if (env.cfg.bench_static && req.path.rfind("/bench/static/", 0) == 0) return bench.handle(method, req, res);
      write_error(res, no_route());
    };
    if (method == "GET") svr.Get("/.*", h);
    else if (method == "POST") svr.Post("/.*", h);
    else if (method == "PATCH") svr.Patch("/.*", h);
    else if (method == "PUT") svr.Put("/.*", h);
    else svr.Delete("/.*", h);
  }
}

}  // namespace ilvara::server::http
