// Orders: lists and pages (lists.cpp), the order record and its JSON (record.cpp), one change of status,
// assignee or deadline (change.cpp), CSV import (import.cpp) and export (lists.cpp). The stores table is
// read here until the stores area lands. orders.h (facts.cpp) is what other areas may call.
#include "areas/orders/handlers.h"

namespace ilvara::server::orders {

void register_routes(Router& r) {
  const Access member = Access::signed_in();
  r.add("GET", "/orders", member, orders);
  r.add("GET", "/orders/page", member, orders_page);
  r.add("GET", "/orders/stores", member, orders_stores);
  r.add("GET", "/orders/export", member, orders_export);
  r.add("POST", "/orders/import", http::managers(), orders_import);
  r.add("PATCH", "/orders/{id}", http::editors(), order_patch);
}

}  // namespace ilvara::server::orders
