// The HTTP side of the service on the engine: CORS, the answers the engine refuses with, error shapes and the
// router.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/context.h"
#include "http/engine.h"
#include "http/router.h"

namespace ilvara::server::http {

// With --bench-static only: PUT /bench/static/{name} stores a body, GET answers it unchanged. The baseline
// against which the benchmark measures the real routes; looked up after them, so it pays the same routing.
class BenchStatic {
 public:
  // The answer, or nothing for an address it does not serve.
  std::optional<Answer> handle(const Request& req);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;
};

// The body limit of a route open without signing in.
inline constexpr size_t kAnonymousBodyBytes = 64 * 1024;

// What the engine calls for the router's rows (and the benchmark baseline when configured). `env`, `router`
// and `bench` outlive it.
EngineHandlers handlers(const Router& router, Env& env, BenchStatic& bench);

}  // namespace ilvara::server::http
