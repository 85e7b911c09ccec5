// Handlers of the orders area and the order record they share; rows in routes.cpp.
#pragma once

#include <cstdint>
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
// The export's first line (after the byte order mark): its column names, in their fixed order.
extern const char* const kExportHeader;

// The order record (record.cpp). kOrderColumns: its values one by one, with the store's name joined, for readers
// of single values (the CSV export).
extern const char* const kOrderColumns;
// kOrderJson: the order as the lists send it, in the four values write_order reads: the generated column json_head
// (from "id" to "connectionId"), connection_id, the store's name (joined) and json_tail (from "demo" to the end).
extern const char* const kOrderJson;
// The same values without "FROM ... JOIN", the name NULL: write_order looks it up in a StoreNames map instead.
extern const char* const kOrderJsonNoJoin;
// GET /orders: the company's latest 1,000 orders, newest first, read from the list index alone; bind the company.
extern const std::string kLatestOrders;
using StoreNames = std::map<std::string, std::string, std::less<>>;
StoreNames store_names(Conn& c, const std::string& tenant_id);
// Appends one order, a row of kOrderJson (or of kOrderJsonNoJoin, given the company's `stores`).
void write_order(std::string& out, const Stmt& q, const StoreNames* stores = nullptr);
// The version of the company's orders and store names, raised by SQLite on every write to them (the table
// order_versions); read in the list's own transaction, it tells whether a kept list answer is still the answer.
int64_t list_version(Conn& c, const std::string& tenant_id);
// The order of the company as a JSON document; 404 when there is none.
Json order_json(Conn& c, const std::string& tenant_id, const std::string& id);

}  // namespace ilvara::server::orders
