// Handlers of the orders area and the order record they share; rows in routes.cpp.
#pragma once

#include <map>
#include <string>

#include "areas/area.h"

namespace ilvara::server::orders {

using namespace areas;

// lists.cpp
Reply orders(Ctx&);
Reply orders_page(Ctx&);
Reply orders_stores(Ctx&);
Reply orders_export(Ctx&);
// change.cpp
Reply order_patch(Ctx&);
// import.cpp
Reply orders_import(Ctx&);

bool is_status(const std::string& s);

// The order record (record.cpp). Columns of kOrderColumns, in this order, are what write_order reads.
extern const char* const kOrderColumns;         // with the store name joined
// The same values without "FROM", store name NULL: looked up in a StoreNames map instead.
extern const char* const kOrderValuesNoJoin;
using StoreNames = std::map<std::string, std::string, std::less<>>;
StoreNames store_names(Conn& c, const std::string& tenant_id);
// Appends one order as JSON; members without a value are left out.
void write_order(std::string& out, const Stmt& q, const StoreNames* stores = nullptr);
// For lists of many orders: the SQL function ilvara_order_row(?, the 15 values of kOrderColumns) appends each row to
// the RowList bound (by pointer, kRowListType) as its first argument. define_order_row makes it known to the
// connection (once per connection).
struct RowList {
  std::string* out;
  const StoreNames* stores = nullptr;
  int64_t rows = 0;
};
inline constexpr const char* kRowListType = "ilvara.orders.RowList";
void define_order_row(Conn& c);
// The order of the company as a JSON document; 404 when there is none.
Json order_json(Conn& c, const std::string& tenant_id, const std::string& id);

}  // namespace ilvara::server::orders
