// The HTTP side of the service on cpp-httplib: limits, timeouts, CORS, error shapes and the router.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "http/context.h"
#include "http/router.h"

namespace ilvara::server::http {

// With --bench-static only: PUT /bench/static/{name} stores a body, GET answers it unchanged. The baseline
// against which the benchmark measures the real routes; looked up after them, so it pays the same routing.
class BenchStatic {
 public:
  void handle(const std::string& method, const httplib::Request& req, httplib::Response& res);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;
};

// Serves the router's rows (and the benchmark baseline when configured) on `svr`. `env` and `router` outlive it.
void install(httplib::Server& svr, const Router& router, Env& env, BenchStatic& bench);

}  // namespace ilvara::server::http
