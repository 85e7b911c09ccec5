// Store connections of the two marketplaces: the stores and their sealed keys (manage.cpp), synchronisation
// now (sync.cpp), and at each store's nextSyncAt by the scheduler (scheduler.h); an order's marketplace label
// (label.cpp).
#include "areas/stores/handlers.h"

namespace ilvara::server::stores {

void register_routes(Router& r) {
  const Access owner = Access::roles({http::Role::owner}, "Магазины и ключи меняет владелец компании.");
  for (const std::string mp : {"wb", "ozon"}) {
    const std::string base = "/integrations/" + mp + "/stores";
    auto bind = [mp](Reply (*h)(Ctx&, const std::string&)) { return [h, mp](Ctx& ctx) { return h(ctx, mp); }; };
    r.add("GET", base, http::managers(), bind(list));
    r.add("POST", base, owner, bind(add));
    r.add("PUT", base + "/{id}", owner, bind(change));
    r.add("DELETE", base + "/{id}", owner, bind(disconnect));
    r.add("POST", base + "/{id}/sync", http::managers(), bind(sync_now));
  }
  // The marketplace's label of an order, for its card; a worker for the orders assigned to them (the handler).
  r.add("POST", "/orders/{id}/marketplace-label", http::editors(), marketplace_label);
}

}  // namespace ilvara::server::stores
