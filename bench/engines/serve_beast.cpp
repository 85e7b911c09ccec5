// The service's Beast/Asio engine carrying the benchmark routes, configured as the service configures it.
#include <httplib.h>

#include "http/engine.h"
#include "routes.h"
#include "serve.h"

namespace ilvara::bench::engines {

namespace {

namespace http = ilvara::server::http;

// Takes `out` by value and moves its pointer on, so the body text is not copied here.
http::Answer answer(Out out) {
  http::Answer a;
  a.status = out.status;
  a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  a.body = std::move(out.body);
  return a;
}

class Beast : public Served {
 public:
  // Binding here rather than in run() lets port() give the real port beforehand; serve_main prints
  // it before run() and passes 0 unless told otherwise.
  explicit Beast(int port) : engine_(handlers(), http::EngineLimits{}) { port_ = engine_.bind("127.0.0.1", port); }
  int port() const override { return port_; }
  void run() override { engine_.run(); }
  void stop() override { engine_.stop(); }

 private:
  // Static because it is called while engine_ is still being constructed. The lambdas capture
  // nothing, so they do not depend on the Beast object.
  static http::EngineHandlers handlers() {
    http::EngineHandlers h;
    h.serve = [](httplib::Request& req, http::AnswerStream*) { return answer(route(req.method, req.path, req.body.size())); };
    h.refuse = [](const httplib::Request&, int status, const char* code, const char*) {
      return answer(refusal(status, code));
    };
    return h;
  }
  http::Engine engine_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<Served> serve_beast(int port) { return std::make_unique<Beast>(port); }

}  // namespace ilvara::bench::engines
