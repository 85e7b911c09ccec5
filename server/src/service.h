// The pilot service put together: every route (its own readiness route and each area's rows, areas/list.h)
// and the parts its handlers share.
#pragma once

#include "common/crypto.h"
#include "common/outbox.h"
#include "db/connection.h"
#include "http/context.h"
#include "http/router.h"
#include "http/server.h"
#include "http/throttle.h"

namespace ilvara::server {

// Registers every route of the service on `router`.
void register_routes(http::Router& router);

class Service {
 public:
  Service(http::Config cfg, db::Db& db, common::SecretKey key, common::Outbox& outbox);
  Service(const Service&) = delete;
  // What the HTTP engine serves.
  http::EngineHandlers handlers() { return http::handlers(router_, env_, bench_); }
  const http::Router& router() const { return router_; }
  http::Env& env() { return env_; }  // for the background work (store synchronisation, notices)

 private:
  http::Config cfg_;
  common::SecretKey key_;
  http::Throttle throttle_;
  http::AnswerCache answers_;
  http::Env env_;
  http::Router router_;
  http::BenchStatic bench_;
};

}  // namespace ilvara::server
