// Warehouses and the assembly of orders: the warehouses and an order's warehouse (warehouses.cpp), the order
// card and history (card.cpp), codes and scans (codes.cpp), the print journal (print_jobs.cpp). warehouse.h is
// what the orders area calls: the history entries of its changes and the guard of "packed".
#include "areas/warehouse/handlers.h"

namespace ilvara::server::warehouse {

void register_routes(Router& r) {
  const Access member = Access::signed_in();
  r.add("GET", "/warehouses", member, warehouses_list);
  r.add("POST", "/warehouses", http::managers(), warehouse_create);
  r.add("PATCH", "/warehouses/{id}", http::managers(), warehouse_patch);
  r.add("GET", "/orders/{id}/detail", member, order_detail);
  r.add("GET", "/orders/{id}/history", member, order_history);
  r.add("PUT", "/orders/{id}/warehouse", http::managers(), order_warehouse);
  r.add("POST", "/orders/{id}/codes", http::managers(), code_register);
  // A worker scans and prints for the orders assigned to them only (checked in the handlers).
  r.add("POST", "/orders/{id}/scan", http::editors(), order_scan);
  r.add("POST", "/orders/{id}/print-jobs", http::editors(), print_job_create);
  r.add("POST", "/print-jobs/{id}/submitted", http::editors(), print_job_submitted);
  r.add("POST", "/print-jobs/{id}/failed", http::editors(), print_job_failed);
}

}  // namespace ilvara::server::warehouse
