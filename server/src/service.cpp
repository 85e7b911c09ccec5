/*
 * Puts the service together: the constructor takes over configuration and key, builds the shared
 * handler environment from its own members, then registers the readiness route and the areas'
 * routes.
 */
#include "service.h"

#include "areas/areas.h"

namespace ilvara::server {

namespace {
http::Reply health(http::Ctx&) { return http::ok({{"ok", true}, {"service", "ilvara-api"}}); }
}  // namespace

void register_routes(http::Router& router) {
  router.add("GET", "/health", http::Access::anonymous(), health);
  areas::register_all(router);
}

Service::Service(http::Config cfg, db::Db& db, common::SecretKey key, common::Outbox& outbox)
    : cfg_(std::move(cfg)), key_(std::move(key)), env_{cfg_, db, key_, outbox, throttle_, answers_} {
  register_routes(router_);
}

}  // namespace ilvara::server
