// The order record: the columns read for it and its JSON, written straight into the answer text (lists of up
// to 1,000 orders are the service's hottest path).
#include "areas/orders/handlers.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>

namespace ilvara::server::orders {

const char* const kOrderColumns =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, s.name, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at, o.warehouse_id FROM orders o LEFT JOIN stores s ON s.id = o.connection_id ";

const char* const kOrderValuesNoJoin =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, NULL, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at, o.warehouse_id";

bool is_status(const std::string& s) { return s == "new" || s == "picking" || s == "packed"; }

StoreNames store_names(Conn& c, const std::string& tenant_id) {
  StoreNames names;
  Stmt q(c, "SELECT id, name FROM stores WHERE tenant_id = ?");
  q.bind(1, tenant_id);
  while (q.step()) names.emplace(q.text(0), q.text(1));
  return names;
}

namespace {

// Writes an order's JSON into a buffer on the stack and appends it to the answer in one piece, instead of one
// append per member; a text too long for the buffer goes straight to the answer.
class RowWriter {
 public:
  explicit RowWriter(std::string& out) : out_(out) {}
  void literal(std::string_view s) {
    room(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void text(std::string_view v) {
    const size_t need = json_string_bound(v.size());
    if (need > sizeof buf_) {
      flush();
      append_json_string(out_, v);
      return;
    }
    room(need);
    p_ = write_json_string(p_, v);
  }
  void time(int64_t ms) {
    room(kIsoTimeSize + 1);
    p_ = write_iso_time(p_, ms);
    *p_++ = '"';
  }
  void flush() {
    out_.append(buf_, static_cast<size_t>(p_ - buf_));
    p_ = buf_;
  }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(buf_ + sizeof buf_ - p_) < n) flush();
  }
  std::string& out_;
  char buf_[4096];
  char* p_ = buf_;
};

}  // namespace

namespace {

// The order whose 15 values (in the order of kOrderColumns) are `col`; column 7 is not read when `stores` is given.
void write_order_values(std::string& out, sqlite3_value* const* col, const StoreNames* stores) {
  auto null = [&](int i) { return sqlite3_value_type(col[i]) == SQLITE_NULL; };
  // Text of a column, nullopt for NULL: sqlite3_value_text is NULL only then ("" for an empty text).
  auto opt_view = [&](int i) -> std::optional<std::string_view> {
    const unsigned char* p = sqlite3_value_text(col[i]);
    if (!p) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(col[i])));
  };
  auto view = [&](int i) { return opt_view(i).value_or(std::string_view()); };
  auto int64 = [&](int i) { return static_cast<int64_t>(sqlite3_value_int64(col[i])); };
  RowWriter w(out);
  // Columns the schema keeps NOT NULL are read without asking for their type.
  auto text = [&](std::string_view prefix, int i) {
    w.literal(prefix);
    w.text(view(i));
  };
  auto opt_text = [&](std::string_view prefix, int i) {
    if (auto v = opt_view(i)) {
      w.literal(prefix);
      w.text(*v);
    }
  };
  auto time = [&](std::string_view prefix, int64_t ms) {
    w.literal(prefix);
    w.time(ms);
  };
  text("{\"id\":", 0);
  text(",\"externalId\":", 1);
  opt_text(",\"article\":", 2);
  opt_text(",\"sku\":", 3);
  opt_text(",\"title\":", 4);
  text(",\"source\":", 5);
  const std::optional<std::string_view> connection = opt_view(6);
  if (connection) {
    w.literal(",\"connectionId\":");
    w.text(*connection);
  }
  if (!stores) {
    opt_text(",\"connectionName\":", 7);
  } else if (connection) {  // column 7 is NULL here: the name comes from the map
    auto it = stores->find(*connection);
    if (it != stores->end()) {
      w.literal(",\"connectionName\":");
      w.text(it->second);
    }
  }
  w.literal(int64(8) ? std::string_view(",\"demo\":true") : std::string_view(",\"demo\":false"));
  text(",\"status\":", 9);
  auto text_or_null = [&](std::string_view prefix, int i) {
    w.literal(prefix);
    if (auto v = opt_view(i)) w.text(*v);
    else w.literal("null");
  };
  text_or_null(",\"assigneeId\":", 10);
  if (!null(11)) time(",\"dueAt\":\"", int64(11));
  time(",\"createdAt\":\"", int64(12));
  time(",\"updatedAt\":\"", int64(13));
  text_or_null(",\"warehouseId\":", 14);
  w.literal("}");
  w.flush();
}

}  // namespace

void write_order(std::string& out, const Stmt& q, const StoreNames* stores) {
  // Every column is taken once as a value and read from there. The connection is used by one thread at a time
  // (it is opened without SQLite's own mutex), which is what reading such values needs.
  sqlite3_stmt* st = q.raw();
  sqlite3_value* col[15];
  for (int i = 0; i < 15; ++i) col[i] = i == 7 && stores ? nullptr : sqlite3_column_value(st, i);
  write_order_values(out, col, stores);
}

namespace {

// ilvara_order_row(list, 15 columns): appends the order to the list (a RowList bound by pointer) and returns NULL.
// A list of 1,000 orders reads 15,000 columns; taken inside the statement, as a function's arguments, they cost
// no call into SQLite each.
void order_row_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* list = static_cast<RowList*>(sqlite3_value_pointer(argv[0], kRowListType));
  if (!list || argc != 16) return sqlite3_result_error(ctx, "ilvara_order_row: no list", -1);
  if (list->rows++) list->out->push_back(',');
  write_order_values(*list->out, argv + 1, list->stores);
  sqlite3_result_null(ctx);
}

}  // namespace

void define_order_row(Conn& c) { c.define("ilvara_order_row", 16, order_row_function); }

Json order_json(Conn& c, const std::string& tenant_id, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kOrderColumns + "WHERE o.tenant_id = ? AND o.id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "not_found", "Заказ не найден.");
  std::string out;
  write_order(out, q);
  return Json::parse(out);
}

}  // namespace ilvara::server::orders
