// Workspace data: orders, stores, issues, members, audit trail and synchronisation failures.
#include <algorithm>
#include <set>
#include <sstream>

#include "app.h"

namespace ilvara::server {

namespace {

// One hour in milliseconds, the unit of due_at and now_ms(). At 10:00 the detection in issues()
// picks up deadlines up to and including 11:00.
constexpr int64_t kDueSoon = 60 * 60 * 1000;
// Compared with the byte size of the decoded text, so a Cyrillic letter counts as two.
constexpr size_t kCsvMaxBytes = 1024 * 1024;
// Data rows without the header: a file of 20,001 records, header included, still passes.
constexpr size_t kCsvMaxRows = 20000;

// The same columns without the store join; the store names come from a small per-company map instead.
const char* kOrderColumnsNoJoin =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, NULL, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at FROM orders o ";

// Column positions are a contract with write_order and orders_export, which read by index from 0
// to 13. The list above keeps a NULL at index 7 so that both stay aligned; a new column has to go
// into both at the same place. The trailing space matters too, as "WHERE" is appended directly.
const char* kOrderColumns =
    "o.id, o.external_id, o.article, o.sku, o.title, o.source, o.connection_id, s.name, o.is_demo, o.status, "
    "o.assignee_id, o.due_at, o.created_at, o.updated_at FROM orders o LEFT JOIN stores s ON s.id = o.connection_id ";

// Appends v as a quoted JSON string. Stretches without special bytes are copied in one go, and
// quotes, backslashes and bytes below 0x20 are escaped. Bytes from 0x80 up pass unchanged, so the
// result is valid JSON only if v is valid UTF-8.
void append_string(std::string& out, std::string_view v) {
  static const char* hexd = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending stretch that needs no escaping
  for (size_t i = 0; i < v.size(); ++i) {
    // Where char is signed, the bytes of non-ASCII letters would be negative, compare below 0x20
    // and be escaped as control characters.
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the pending stretch before writing the escape. For ab"c the quote at i = 2 copies "ab"
    // and moves run to 3; the append after the loop then adds "c".
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hexd[c >> 4]);
        out.push_back(hexd[c & 15]);
    }
  }
  // If the last byte was escaped, run equals the size and this adds nothing.
  out.append(v.data() + run, v.size() - run);
  out.push_back('"');
}

// Orders are written straight into the answer text: lists of up to 1,000 of them are the service's hottest path.
using StoreNames = std::map<std::string, std::string, std::less<>>;

// Maps store id to store name for one company with a single query. The transparent comparator of
// StoreNames lets write_order look up a string_view without building a string for each row.
StoreNames store_names(Conn& c, const std::string& tenant_id) {
  StoreNames names;
  Stmt q(c, "SELECT id, name FROM stores WHERE tenant_id = ?");
  q.bind(1, tenant_id);
  while (q.step()) names.emplace(q.text(0), q.text(1));
  return names;
}

// Writes the current row of q as one JSON object; q must stand on a row and use one of the two
// column lists above. NULL columns are left out, except assigneeId. Pass stores only with the list
// that has no join, otherwise connectionName could appear twice.
void write_order(std::string& out, const Stmt& q, const StoreNames* stores = nullptr) {
  // Member names with their punctuation, as literals: no length computations per row.
  auto text = [&](std::string_view prefix, int col) {
    if (q.is_null(col)) return;
    out.append(prefix);
    append_string(out, q.view(col));
  };
  // The prefix already holds the opening quote, because a formatted time needs no escaping; the
  // closing quote is added here.
  auto time = [&](std::string_view prefix, int col) {
    if (q.is_null(col)) return;
    out.append(prefix);
    append_iso_time(out, q.int64(col));
    out.push_back('"');
  };
  // The id is written unconditionally and without a comma. Every later prefix starts with its own
  // comma, so a skipped member leaves no stray separator.
  out.append("{\"id\":");
  append_string(out, q.view(0));
  text(",\"externalId\":", 1);
  text(",\"article\":", 2);
  text(",\"sku\":", 3);
  text(",\"title\":", 4);
  text(",\"source\":", 5);
  text(",\"connectionId\":", 6);
  text(",\"connectionName\":", 7);
  // Column 7 is NULL in the list without the join, so nothing was written for it above and the
  // name comes from the map. A store id missing from the map yields connectionId without
  // connectionName, just as an unmatched LEFT JOIN does.
  if (stores && !q.is_null(6)) {
    auto it = stores->find(q.view(6));
    if (it != stores->end()) {
      out.append(",\"connectionName\":");
      append_string(out, it->second);
    }
  }
  out.append(q.int64(8) ? ",\"demo\":true" : ",\"demo\":false");
  text(",\"status\":", 9);
  // An unassigned order keeps the member with an explicit null, unlike the other nullable columns,
  // which disappear.
  if (q.is_null(10)) out.append(",\"assigneeId\":null");
  else text(",\"assigneeId\":", 10);
  time(",\"dueAt\":\"", 11);
  time(",\"createdAt\":\"", 12);
  time(",\"updatedAt\":\"", 13);
  out.push_back('}');
}

// Builds a Json value by writing the row as text and parsing it back. This keeps single orders and
// lists identical in shape, at the price of a parse that is only paid for one row.
Json order_row(const Stmt& q) {
  std::string out;
  write_order(out, q);
  return Json::parse(out);
}

// Fills the response directly with finished JSON text. The handlers that use it return a null
// Json, since their body is already in place.
void answer_json(Ctx& ctx, std::string body) {
  ctx.res.status = 200;
  ctx.res.body = std::move(body);  // moved, not copied: the list of orders can be a few hundred kilobytes
  ctx.res.set_header("Content-Type", "application/json; charset=utf-8");
}

// Reads the identifier from the path. Malformed text gets the same 404 as an unknown id, before
// any query runs, and the lower-casing makes it match the stored form. what is the noun that opens
// the error message.
std::string id_param(const Ctx& ctx, const char* what) {
  std::string id = ctx.param(1);
  if (!is_uuid(id)) fail(404, "not_found", std::string(what) + " не найден.");
  return lower(id);
}

// Exact, case-sensitive match. These words are also the stored values, and several SQL conditions
// below compare with 'packed' literally, so renaming or adding a status affects those as well.
bool is_status(const std::string& s) { return s == "new" || s == "picking" || s == "packed"; }

// An absent parameter yields def without a range check. A present one must consist of 1 to 9
// decimal digits and lie within lo and hi; signs, spaces and an empty value are refused, while
// "007" reads as 7.
int64_t int_param(const httplib::Request& req, const char* name, int64_t def, int64_t lo, int64_t hi,
                  const std::string& message) {
  if (!req.has_param(name)) return def;
  std::string v = req.get_param_value(name);
  // Nine digits keep n at 999,999,999 or less, so the multiplication below cannot overflow before
  // the range is checked.
  if (v.empty() || v.size() > 9) invalid(message);
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') invalid(message);
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) invalid(message);
  return n;
}

// RFC 4180 records: quoted fields may hold separators, quotes ("") and line breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  // quoted means the scan is inside a quoted field. field_started stays true after an opening
  // quote even if the field is empty, so a final "" without a line break still counts as a field.
  bool quoted = false, field_started = false;
  size_t i = 0;
  // Skip a UTF-8 byte order mark; otherwise it would stick to the first header name and that
  // column would not be recognised.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  // Counts text lines for the error message below, including line feeds inside quoted fields.
  size_t line = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one: in "a""b" the first of the pair adds the quote, the
        // increment skips the second, and the field becomes a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        field.push_back(c);
      }
      // Inside quotes nothing else has a meaning, so commas and line breaks stay part of the
      // field.
      continue;
    }
    if (c == '"') {
      // A quote may only open a field: ab"c is refused, as is a second quoted part after "ab".
      if (field_started && !field.empty()) invalid("Строка " + std::to_string(line) + ": кавычка внутри поля без экранирования.");
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // field.
      field.clear();
      field_started = false;
    } else if (c == '\r' || c == '\n') {
      // CRLF, LF and a lone CR each end a record. Skipping the LF of a pair keeps it from being
      // counted as a second line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(field));
      field.clear();
      field_started = false;
      // An empty line parses as one empty field and is dropped. A line of commas alone gives
      // several empty fields and is kept.
      bool blank = row.size() == 1 && row[0].empty();
      if (!blank) rows.push_back(std::move(row));
      row.clear();
      ++line;
    } else {
      field.push_back(c);
      field_started = true;
    }
  }
  // An open quote has swallowed the rest of the text into one field, so no record after it can be
  // relied on.
  if (quoted) invalid("CSV: незакрытая кавычка.");
  // Handles a last record without a line break. For "a," the row holds "a" and the field is empty,
  // so a second, empty field is added; after a final line break both are empty and nothing is.
  if (field_started || !row.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A cell that a spreadsheet would run as a formula is written as text.
std::string csv_cell(const std::string& v) {
  std::string s = v;
  // The apostrophe goes in before the quoting below, so it ends up inside the quotes: =1,2 becomes
  // "'=1,2". Plain negative numbers get it too: -5 becomes '-5.
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' || s[0] == '\r'))
    s = "'" + s;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted cell is doubled, the form parse_csv reads back as one.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Pattern for a substring match in which the user's wildcards are literal: 50%_a becomes
// %50\%\_a%. It works only together with ESCAPE '\' in the query.
std::string like_pattern(const std::string& q) {
  std::string out = "%";
  for (char c : q) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

// True for bytes below 0x20 and for 0x7f, so tabs and line breaks count. The unsigned loop
// variable keeps the bytes of non-ASCII letters out of the lower range.
bool has_control(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

// One order of the given company; an id belonging to another company gives the same 404 as an
// unknown one. It reads through the caller's connection, so order_patch gets its own uncommitted
// update back.
Json App::order_json(Conn& c, const std::string& tenant_id, const std::string& id) {
  Stmt q(c, std::string("SELECT ") + kOrderColumns + "WHERE o.tenant_id = ? AND o.id = ?");
  q.bind(1, tenant_id).bind(2, id);
  if (!q.step()) fail(404, "not_found", "Заказ не найден.");
  return order_row(q);
}

// The newest 1,000 orders as a bare array. Store names and orders are read in one transaction, so
// the names match the rows; the map replaces a join for each order.
Json App::orders(Ctx& ctx) {
  Conn& c = *ctx.conn;
  Tx tx(c, false);
  StoreNames stores = store_names(c, ctx.caller.tenant_id);
  Stmt q(c, std::string("SELECT ") + kOrderColumnsNoJoin +
                "WHERE o.tenant_id = ? ORDER BY o.created_at DESC, o.id DESC LIMIT 1000");
  q.bind(1, ctx.caller.tenant_id);
  std::string out = "[";
  // About 327 bytes for each of 1,000 orders, which avoids repeated regrowth while the text is
  // built. A longer list still fits, as the string grows on demand.
  out.reserve(320 * 1024);
  for (bool first = true; q.step(); first = false) {
    if (!first) out.push_back(',');
    write_order(out, q, &stores);
  }
  tx.commit();
  out.push_back(']');
  answer_json(ctx, std::move(out));
  return nullptr;
}

// One page of orders plus the total. The parameters are checked first, then a single WHERE text
// and its argument list are built and used for both the count and the page, so the two cannot
// disagree about the filter.
Json App::orders_page(Ctx& ctx) {
  const auto& req = ctx.req;
  // The parameter is only checked: company is the scope the query has anyway.
  if (req.has_param("scope") && req.get_param_value("scope") != "company")
    invalid("Параметр scope поддерживает только значение company.");
  int64_t page = int_param(req, "page", 1, 1, 100000, "Номер страницы должен быть целым числом от 1 до 100000.");
  int64_t size = int_param(req, "pageSize", 25, 1, 100, "Размер страницы должен быть от 1 до 100.");
  std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "created_desc";
  if (sort != "created_desc" && sort != "due_asc") invalid("Сортировка: created_desc или due_asc.");
  std::string where = "WHERE o.tenant_id = ?";
  // args[k] belongs to placeholder k + 1, so each condition added to where must push its value in
  // the same step. Request values reach the SQL only as bound arguments; the text is put together
  // from constants.
  std::vector<std::string> args{ctx.caller.tenant_id};
  // The value "all" means the same as leaving the parameter out.
  if (req.has_param("status") && req.get_param_value("status") != "all") {
    std::string st = req.get_param_value("status");
    if (!is_status(st)) invalid("Статус заказа: new, picking или packed.");
    where += " AND o.status = ?";
    args.push_back(st);
  }
  if (req.has_param("connectionId")) {
    std::string cid = req.get_param_value("connectionId");
    if (!is_uuid(cid)) invalid("Некорректный идентификатор магазина.");
    where += " AND o.connection_id = ?";
    args.push_back(lower(cid));
  }
  if (req.has_param("q")) {
    // Trimmed before it is measured, so surrounding spaces do not count towards the 100 characters
    // and a blank search adds no condition.
    std::string q = trim(req.get_param_value("q"));
    if (utf8_length(q) > 100) invalid("Поисковый запрос длиннее 100 символов.");
    if (!q.empty()) {
      where += " AND (o.external_id LIKE ?1x ESCAPE '\\' OR o.article LIKE ?1x ESCAPE '\\' OR o.sku LIKE ?1x ESCAPE '\\' "
               "OR o.title LIKE ?1x ESCAPE '\\' OR s.name LIKE ?1x ESCAPE '\\')";
      std::string pattern = like_pattern(q);
      // ?1x is a marker for one numbered placeholder shared by the five comparisons. With a status
      // filter args holds two values, so the markers become ?3 and the pattern is bound once. The
      // plain ? marks of LIMIT and OFFSET then continue with 4 and 5.
      std::string placeholder = "?" + std::to_string(args.size() + 1);
      for (size_t pos; (pos = where.find("?1x")) != std::string::npos;) where.replace(pos, 3, placeholder);
      args.push_back(pattern);
    }
  }
  Conn& c = *ctx.conn;
  Tx tx(c, false);  // count and page from one snapshot
  // Only the search condition mentions the store name, so without it the count can leave out the
  // join. The page query below always needs the join for connectionName.
  const bool search = where.find("s.name") != std::string::npos;
  Stmt count(c, std::string("SELECT COUNT(*) FROM orders o ") +
                    (search ? "LEFT JOIN stores s ON s.id = o.connection_id " : "") + where);
  for (size_t i = 0; i < args.size(); ++i) count.bind(static_cast<int>(i + 1), args[i]);
  // COUNT without GROUP BY returns exactly one row, even when nothing matches.
  count.step();
  int64_t total = count.int64(0);
  // Orders without a deadline come last; both orders follow an index, so a page costs no sort of the whole list.
  std::string order = sort == "due_asc" ? " ORDER BY COALESCE(o.due_at, 9223372036854775807), o.created_at, o.rowid"
                                        : " ORDER BY o.created_at DESC, o.id DESC";
  Stmt q(c, std::string("SELECT ") + kOrderColumns + where + order + " LIMIT ? OFFSET ?");
  int n = static_cast<int>(args.size());
  for (int i = 0; i < n; ++i) q.bind(i + 1, args[static_cast<size_t>(i)]);
  // Page 3 of 25 skips 50 rows. A page past the end gives empty items with the true total. At the
  // allowed maximum the offset is 9,999,900, far inside the integer range.
  q.bind(n + 1, size).bind(n + 2, (page - 1) * size);
  std::string out = "{\"items\":[";
  for (bool first = true; q.step(); first = false) {
    if (!first) out.push_back(',');
    write_order(out, q);
  }
  tx.commit();
  out += "],\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
         ",\"pageSize\":" + std::to_string(size) + "}";
  answer_json(ctx, std::move(out));
  return nullptr;
}

// Stores of the company in order of creation, archived ones included and marked as such; rowid
// settles equal times.
Json App::orders_stores(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT id, name, source, archived FROM stores WHERE tenant_id = ? ORDER BY created_at, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)}, {"name", q.text(1)}, {"source", q.text(2)}, {"archived", q.int64(3) != 0}});
  return out;
}

// Applies one change to an order. The old values, the update, the audit entry and the returned
// order share one write transaction, so the logged "from" is the value that was replaced. Setting
// a value the order already has is still written and logged.
Json App::order_patch(Ctx& ctx) {
  std::string id = id_param(ctx, "Заказ");
  Json body = ctx.body({"?status", "?assigneeId", "?dueAt"});
  // The three members are optional one by one, so the count is what enforces a single change. The
  // final else below relies on it: what is neither status nor assigneeId must be dueAt.
  if (body.size() != 1) invalid("Передайте ровно одно изменение: status, assigneeId или dueAt.");
  const Caller& who = ctx.caller;
  // The general right to edit. The branches add to it: assignee and deadline need a managing role,
  // and without one a status change is limited to one's own orders.
  require_editing(who);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt cur(c, "SELECT status, assignee_id, due_at, external_id FROM orders WHERE tenant_id = ? AND id = ?");
  // This lookup ties the order to the caller's company; the updates below filter by id alone and
  // depend on it.
  cur.bind(1, who.tenant_id).bind(2, id);
  if (!cur.step()) fail(404, "not_found", "Заказ не найден.");
  std::string status = cur.text(0), external = cur.text(3);
  auto assignee = cur.opt_text(1);
  auto due = cur.opt_int64(2);
  int64_t now = now_ms();
  Json details = {{"orderId", id}, {"externalId", external}};
  std::string action;
  if (body.contains("status")) {
    if (!body["status"].is_string() || !is_status(body["status"].get<std::string>()))
      invalid("Статус заказа: new, picking или packed.");
    std::string to = body["status"].get<std::string>();
    // An order without an assignee differs from every user id, so a worker cannot change its
    // status either.
    if (!who.managing() && assignee != who.user_id)
      fail(403, "forbidden", "Сотрудник меняет статус только назначенных ему заказов.");
    // packed_at keeps the first packing time: a repeated 'packed' leaves it as it is, any other
    // status clears it, and packing again afterwards records the new time.
    Stmt u(c, "UPDATE orders SET status = ?, updated_at = ?, packed_at = CASE WHEN ? = 'packed' THEN "
                    "COALESCE(packed_at, ?) ELSE NULL END WHERE id = ?");
    u.bind(1, to).bind(2, now).bind(3, to).bind(4, now).bind(5, id).run();
    action = "order.status_changed";
    details["from"] = status;
    details["to"] = to;
  } else if (body.contains("assigneeId")) {
    require_managing(who);
    const Json& v = body["assigneeId"];
    std::optional<std::string> to;
    if (!v.is_null()) {
      // The type is tested first, because get<std::string>() throws a different exception on a
      // non-string value.
      if (!v.is_string() || !is_uuid(v.get<std::string>())) invalid("assigneeId: идентификатор сотрудника или null.");
      to = lower(v.get<std::string>());
      // The assignee must be a current member of the same company; removed members and those of
      // other companies give the same 404.
      Stmt m(c, "SELECT role FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NULL");
      m.bind(1, *to).bind(2, who.tenant_id);
      if (!m.step()) fail(404, "member_not_found", "Сотрудник не найден в вашей компании.");
      if (m.text(0) == "viewer") invalid("Наблюдателю нельзя назначить заказ.");
    }
    Stmt u(c, "UPDATE orders SET assignee_id = ?, updated_at = ? WHERE id = ?");
    u.bind(1, to).bind(2, now).bind(3, id).run();
    action = "order.assignee_changed";
    // A missing assignee is logged as null on either side, so assigning and unassigning both show
    // up with from and to.
    details["from"] = assignee ? Json(*assignee) : Json(nullptr);
    details["to"] = to ? Json(*to) : Json(nullptr);
  } else {
    require_managing(who);
    const Json& v = body["dueAt"];
    std::optional<int64_t> to;
    // A JSON null leaves to empty, which clears the deadline instead of being refused.
    if (!v.is_null()) {
      if (!v.is_string()) invalid("dueAt: дата и время в ISO 8601 с часовым поясом.");
      to = parse_iso_time(v.get<std::string>());
      if (!to) invalid("dueAt: дата и время в ISO 8601 с часовым поясом.");
    }
    // Open issues are not touched here. The next call of issues() closes those whose deadline_at
    // no longer equals due_at.
    Stmt u(c, "UPDATE orders SET due_at = ?, updated_at = ? WHERE id = ?");
    u.bind(1, to).bind(2, now).bind(3, id).run();
    action = "order.due_changed";
    details["from"] = due ? Json(iso_time(*due)) : Json(nullptr);
    details["to"] = to ? Json(iso_time(*to)) : Json(nullptr);
  }
  audit_log(c, who.tenant_id, who.user_id, action, details);
  // Read back before the commit and inside the same transaction, so the answer shows this change
  // and not a later one.
  Json out = order_json(c, who.tenant_id, id);
  tx.commit();
  return out;
}

// Exports the orders of the company, or of one store, as CSV, newest first. There is no row limit
// as in orders(), and the whole text is held in memory before it is sent.
Json App::orders_export(Ctx& ctx) {
  const Caller& who = ctx.caller;
  std::string where = "WHERE o.tenant_id = ?";
  std::optional<std::string> store;
  if (ctx.req.has_param("connectionId")) {
    std::string cid = ctx.req.get_param_value("connectionId");
    if (!is_uuid(cid)) invalid("Некорректный идентификатор магазина.");
    store = lower(cid);
    where += " AND o.connection_id = ?";
  }
  Conn& c = *ctx.conn;
  Stmt q(c, std::string("SELECT ") + kOrderColumns + where + " ORDER BY o.created_at DESC, o.id DESC");
  q.bind(1, who.tenant_id);
  // Placeholder 2 exists only if the store condition was added above.
  if (store) q.bind(2, *store);
  std::string csv = "id,externalId,article,sku,title,source,connectionName,demo,status,assigneeId,createdAt,dueAt\r\n";
  while (q.step()) {
    // The cells must follow the header text above. Its order differs from the query's: createdAt
    // (12) comes before dueAt (11), and connectionId (6) is not exported. NULL becomes an empty
    // cell.
    std::vector<std::string> cells = {q.text(0),
                                      q.text(1),
                                      q.is_null(2) ? "" : q.text(2),
                                      q.is_null(3) ? "" : q.text(3),
                                      q.is_null(4) ? "" : q.text(4),
                                      q.text(5),
                                      q.is_null(7) ? "" : q.text(7),
                                      q.int64(8) ? "true" : "false",
                                      q.text(9),
                                      q.is_null(10) ? "" : q.text(10),
                                      iso_time(q.int64(12)),
                                      q.is_null(11) ? "" : iso_time(q.int64(11))};
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) csv.push_back(',');
      // Generated cells such as times pass through too, so quoting and the formula rule live in
      // one place.
      csv += csv_cell(cells[i]);
    }
    csv += "\r\n";
  }
  ctx.res.set_header("Content-Disposition", "attachment; filename=\"ilvara-orders.csv\"");
  ctx.res.set_content(csv, "text/csv; charset=utf-8");
  return nullptr;
}

// Imports orders from CSV text in two phases: the whole file is parsed and checked first, then
// inserted in one transaction. One faulty row therefore rejects the file before anything is
// written.
Json App::orders_import(Ctx& ctx) {
  Json body = ctx.body({"csv", "?demo"});
  const Caller& who = ctx.caller;
  require_managing(who);
  if (!body["csv"].is_string()) invalid("Поле «csv» должно быть строкой.");
  bool demo = false;
  if (body.contains("demo")) {
    if (!body["demo"].is_boolean()) invalid("Поле «demo» должно быть true или false.");
    demo = body["demo"].get<bool>();
  }
  // A reference into body, which avoids copying up to a megabyte; body has to outlive it.
  const std::string& text = body["csv"].get_ref<const std::string&>();
  if (text.size() > kCsvMaxBytes) invalid("Максимальный размер CSV — 1 МБ.");
  if (trim(text).empty()) invalid("CSV пустой.");
  auto rows = parse_csv(text);
  // The header is one of the rows, so two is the minimum.
  if (rows.size() < 2) invalid("В CSV нет строк с заказами: нужен заголовок и хотя бы одна строка.");
  if (rows.size() - 1 > kCsvMaxRows) invalid("В одном CSV можно загрузить не больше 20 000 заказов.");
  // Column name to position, which lets the columns come in any order. Unknown names are accepted
  // and ignored.
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < rows[0].size(); ++i) {
    std::string name = trim(rows[0][i]);
    // With a repeated name it would be unclear which column supplies the value.
    if (col.count(name)) invalid("Колонка «" + name + "» повторяется в заголовке.");
    col[name] = i;
  }
  // title and sku may be missing from the header; their values are then stored as NULL.
  for (const char* req : {"externalId", "article", "createdAt", "dueAt"})
    if (!col.count(req))
      invalid(std::string("В заголовке CSV нет обязательной колонки «") + req +
              "». Нужны: externalId, article, createdAt, dueAt.");
  // Trimmed value of a named column. A missing column and a blank cell both give nullopt, so
  // required fields need one test and blank optional ones become NULL.
  auto cell = [&](const std::vector<std::string>& r, const char* name) -> std::optional<std::string> {
    auto it = col.find(name);
    if (it == col.end() || it->second >= r.size()) return std::nullopt;
    std::string v = trim(r[it->second]);
    if (v.empty()) return std::nullopt;
    return v;
  };
  struct Row {
    std::string external, article;
    std::optional<std::string> title, sku;
    int64_t created, due;
  };
  std::vector<Row> parsed;
  std::set<std::string> seen;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // rows[0] is the header and counts as row 1, so the first order is reported as row 2.
    std::string where = "Строка " + std::to_string(i + 1) + ": ";
    if (r.size() != rows[0].size())
      invalid(where + "число полей (" + std::to_string(r.size()) + ") не совпадает с заголовком (" +
              std::to_string(rows[0].size()) + ").");
    Row row;
    auto ext = cell(r, "externalId");
    auto art = cell(r, "article");
    auto created = cell(r, "createdAt");
    auto due = cell(r, "dueAt");
    // The emptiness test has to come first, since the other two dereference the value.
    if (!ext || utf8_length(*ext) > 100 || has_control(*ext)) invalid(where + "externalId обязателен (до 100 символов).");
    if (!art || utf8_length(*art) > 200 || has_control(*art)) invalid(where + "article обязателен (до 200 символов).");
    if (!created || !parse_iso_time(*created))
      invalid(where + "createdAt должен быть датой ISO 8601 с часовым поясом, например 2026-10-22T09:00:00Z.");
    if (!due || !parse_iso_time(*due))
      invalid(where + "dueAt должен быть датой ISO 8601 с часовым поясом, например 2026-10-22T12:00:00Z.");
    row.external = *ext;
    row.article = *art;
    // Both dates were parsed successfully in the checks above, so the dereference holds a value.
    row.created = *parse_iso_time(*created);
    row.due = *parse_iso_time(*due);
    row.title = cell(r, "title");
    row.sku = cell(r, "sku");
    if (row.title && (utf8_length(*row.title) > 500 || has_control(*row.title)))
      invalid(where + "title: до 500 символов, без управляющих символов.");
    if (row.sku && (utf8_length(*row.sku) > 200 || has_control(*row.sku)))
      invalid(where + "sku: до 200 символов, без управляющих символов.");
    // Compared after trimming and case-sensitively. A repeat inside the file is an error, whereas
    // a number already in the table is merely skipped during the insert.
    if (!seen.insert(row.external).second) invalid(where + "externalId «" + row.external + "» уже встречался в файле.");
    parsed.push_back(std::move(row));
  }
  // The source is part of the conflict key, so a demo order and a CSV order with the same number
  // can exist side by side.
  const std::string source = demo ? "demo" : "csv";
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt ins(c,
           "INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, is_demo, status, due_at, "
           "created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,'new',?,?,?) "
           "ON CONFLICT (tenant_id, source, external_id) DO NOTHING");
  int64_t imported = 0, skipped = 0, now = now_ms();
  for (const auto& r : parsed) {
    // The prepared statement is reused for every row; it has to be reset before new values are
    // bound.
    ins.reset();
    ins.bind(1, new_uuid()).bind(2, who.tenant_id).bind(3, r.external).bind(4, r.article).bind(5, r.sku);
    // created_at comes from the file while updated_at is the time of the import, which is the same
    // for all rows.
    ins.bind(6, r.title).bind(7, source).bind(8, int64_t{demo ? 1 : 0}).bind(9, r.due).bind(10, r.created).bind(11, now);
    ins.run();
    // A conflict inserts nothing and reports no change. Three rows of which one already exists
    // give imported 2 and skipped 1.
    if (c.changes() == 1) ++imported;
    else ++skipped;  // an order with this number is already there: importing the same file twice changes nothing
  }
  // One entry for the whole import, in the same transaction as the rows, so the logged counts
  // match what was stored.
  audit_log(c, who.tenant_id, who.user_id, "orders.imported",
            {{"imported", imported}, {"skipped", skipped}, {"demo", demo}});
  tx.commit();
  return {{"imported", imported}, {"skipped", skipped}};
}

// Brings the deadline issues up to date and then lists the open ones, so a call that only seems to
// read also writes. Detection, closing and listing share one write transaction and one value of
// now; the answer therefore reflects a single moment.
Json App::issues(Ctx& ctx) {
  const Caller& who = ctx.caller;
  Conn& c = *ctx.conn;
  int64_t now = now_ms();
  Tx tx(c, true);
  // Detect: orders not packed whose control deadline is within the hour or past.
  {
    Stmt q(c, "SELECT id, due_at FROM orders WHERE tenant_id = ? AND status != 'packed' AND due_at IS NOT NULL "
                    "AND due_at <= ?");
    q.bind(1, who.tenant_id).bind(2, now + kDueSoon);
    // OR IGNORE passes over a row that clashes with a unique key of the table instead of failing
    // the call.
    Stmt ins(c, "INSERT OR IGNORE INTO issues (id, tenant_id, order_id, kind, deadline_at, created_at) "
                      "VALUES (?,?,?,?,?,?)");
    while (q.step()) {
      int64_t due = q.int64(1);
      ins.reset();
      // At 10:00 a deadline of 10:00 is overdue and one of 10:30 is due_soon.
      ins.bind(1, new_uuid()).bind(2, who.tenant_id).bind(3, q.text(0)).bind(4, due <= now ? "overdue" : "due_soon");
      ins.bind(5, due).bind(6, now).run();
    }
    // Close what no longer holds: packed orders, moved deadlines, "due soon" that became overdue.
    Stmt close(c,
               "UPDATE issues SET resolved_at = ? WHERE tenant_id = ? AND resolved_at IS NULL AND kind IN "
               "('due_soon','overdue') AND EXISTS (SELECT 1 FROM orders o WHERE o.id = issues.order_id AND "
               "(o.status = 'packed' OR o.due_at IS NULL OR o.due_at != issues.deadline_at OR "
               "(issues.kind = 'due_soon' AND o.due_at <= ?)))");
    // The same now as in the detection: a due_soon issue inserted a moment ago has a later
    // deadline and is not closed at once. Unlike issue_resolve, this sets no resolved_by and
    // writes no audit entry.
    close.bind(1, now).bind(2, who.tenant_id).bind(3, now).run();
  }
  // Most urgent first; rowid keeps the order stable when deadlines are equal.
  Stmt q(c,
         "SELECT i.id, i.kind, i.order_id, o.external_id, o.source, o.connection_id, s.name, i.deadline_at, "
         "i.created_at, o.assignee_id FROM issues i JOIN orders o ON o.id = i.order_id LEFT JOIN stores s ON "
         "s.id = o.connection_id WHERE i.tenant_id = ? AND i.resolved_at IS NULL ORDER BY i.deadline_at, i.rowid");
  q.bind(1, who.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    std::string kind = q.text(1);
    Json i = {{"id", q.text(0)},
              {"kind", kind},
              {"message", kind == "overdue" ? "Контрольный срок сборки истёк, заказ не собран"
                                            : "До контрольного срока сборки меньше часа"},
              {"orderId", q.text(2)},
              {"externalId", q.text(3)},
              {"source", q.text(4)},
              {"createdAt", iso_time(q.int64(8))},
              {"assigneeId", q.is_null(9) ? Json(nullptr) : Json(q.text(9))}};
    // Store and deadline members are left out when NULL, whereas assigneeId above is sent as null.
    if (!q.is_null(5)) i["connectionId"] = q.text(5);
    if (!q.is_null(6)) i["connectionName"] = q.text(6);
    if (!q.is_null(7)) i["deadlineAt"] = iso_time(q.int64(7));
    out.push_back(std::move(i));
  }
  tx.commit();
  return out;
}

// Closes an issue by hand. Repeating the call is harmless: an issue already resolved answers ok,
// keeps its first time and resolver, and adds no second audit entry.
Json App::issue_resolve(Ctx& ctx) {
  std::string id = id_param(ctx, "Проблема");
  ctx.body({});
  const Caller& who = ctx.caller;
  require_managing(who);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt q(c, "SELECT resolved_at, order_id, kind FROM issues WHERE id = ? AND tenant_id = ?");
  q.bind(1, id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Проблема не найдена.");
  if (q.is_null(0)) {
    Stmt u(c, "UPDATE issues SET resolved_at = ?, resolved_by = ? WHERE id = ?");
    u.bind(1, now_ms()).bind(2, who.user_id).bind(3, id).run();
    audit_log(c, who.tenant_id, who.user_id, "issue.resolved",
              {{"issueId", id}, {"orderId", q.text(1)}, {"kind", q.text(2)}});
  }
  tx.commit();
  return {{"ok", true}, {"id", id}};
}

// Current members, the owner first: role != 'owner' is 0 for the owner and 1 for the others. The
// rest follow by time of joining.
Json App::members(Ctx& ctx) {
  require_managing(ctx.caller);
  Stmt q(*ctx.conn, "SELECT id, email, role, created_at FROM users WHERE tenant_id = ? AND removed_at IS NULL "
                          "ORDER BY role != 'owner', created_at, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)}, {"email", q.text(1)}, {"role", q.text(2)}, {"createdAt", iso_time(q.int64(3))}});
  return out;
}

// Removal only sets removed_at, so these rows are still in the table and their ids can be given to
// member_restore.
Json App::members_removed(Ctx& ctx) {
  require_owner(ctx.caller);
  Stmt q(*ctx.conn, "SELECT id, email, role, removed_at FROM users WHERE tenant_id = ? AND removed_at IS NOT NULL "
                          "ORDER BY removed_at DESC, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)}, {"email", q.text(1)}, {"role", q.text(2)}, {"removedAt", iso_time(q.int64(3))}});
  return out;
}

// Open and packed orders for each current member, demo orders excluded. The conditions on orders
// stand in the join, not in WHERE, so members without orders keep a row; their sums are NULL and
// COALESCE turns them into 0. Each comparison yields 0 or 1, so SUM counts.
Json App::members_workload(Ctx& ctx) {
  require_managing(ctx.caller);
  Stmt q(*ctx.conn,
         "SELECT u.id, COALESCE(SUM(o.status != 'packed'), 0), COALESCE(SUM(o.status = 'packed'), 0) FROM users u "
         "LEFT JOIN orders o ON o.assignee_id = u.id AND o.tenant_id = u.tenant_id AND o.is_demo = 0 "
         "WHERE u.tenant_id = ? AND u.removed_at IS NULL GROUP BY u.id ORDER BY u.created_at");
  q.bind(1, ctx.caller.tenant_id);
  Json items = Json::array();
  while (q.step()) items.push_back({{"id", q.text(0)}, {"open", q.int64(1)}, {"completed", q.int64(2)}});
  return {{"items", items}};
}

// Adds a member to the owner's company. Everything that can be checked without the database is
// checked before the transaction starts.
Json App::member_create(Ctx& ctx) {
  Json body = ctx.body({"email", "password", "role"});
  const Caller& who = ctx.caller;
  require_owner(who);
  if (!body["email"].is_string()) invalid("Укажите корректный адрес электронной почты.");
  // Normalised before both the check for duplicates and the insert, so a different case or outer
  // spaces do not make a new address.
  std::string email = lower(trim(body["email"].get<std::string>()));
  if (!is_email(email)) invalid("Укажите корректный адрес электронной почты.");
  if (!body["password"].is_string()) invalid("Поле «password» должно быть строкой.");
  std::string password = body["password"].get<std::string>();
  // Counted in characters, not bytes, and without trimming: spaces are part of the password.
  size_t n = utf8_length(password);
  if (n < 12 || n > 128) invalid("Начальный пароль должен содержать от 12 до 128 символов.");
  if (!body["role"].is_string()) invalid("Роль: worker, manager или viewer.");
  std::string role = body["role"].get<std::string>();
  // The owner role is not accepted, so this route cannot create a second owner.
  if (role != "worker" && role != "manager" && role != "viewer") invalid("Роль: worker, manager или viewer.");
  // Hashed before the transaction opens, as password hashing is slow by design and would hold up
  // other writers.
  std::string hash = hash_password(password);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  // Looks across all companies and includes removed members, so an address stays taken after its
  // member is removed.
  Stmt exists(c, "SELECT 1 FROM users WHERE email = ?");
  exists.bind(1, email);
  if (exists.step()) fail(409, "email_taken", "Этот адрес уже используется другой учётной записью.");
  std::string id = new_uuid();
  int64_t now = now_ms();
  Stmt ins(c, "INSERT INTO users (id, tenant_id, email, password_hash, role, created_at) VALUES (?,?,?,?,?,?)");
  ins.bind(1, id).bind(2, who.tenant_id).bind(3, email).bind(4, hash).bind(5, role).bind(6, now).run();
  audit_log(c, who.tenant_id, who.user_id, "member.created", {{"memberId", id}, {"email", email}, {"role", role}});
  tx.commit();
  ctx.status = 201;
  return {{"id", id}, {"email", email}, {"role", role}, {"createdAt", iso_time(now)}};
}

// Marks a member as removed and ends their sessions in one transaction, so no session outlives the
// removal. The row stays for member_restore, and the assignee of their orders is not changed here.
Json App::member_delete(Ctx& ctx) {
  std::string id = id_param(ctx, "Сотрудник");
  const Caller& who = ctx.caller;
  require_owner(who);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt q(c, "SELECT role, email FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NULL");
  q.bind(1, id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Сотрудник не найден.");
  // Keeps the company from losing the account that the owner-only methods require.
  if (q.text(0) == "owner") fail(403, "forbidden", "Учётную запись владельца удалить нельзя.");
  Stmt u(c, "UPDATE users SET removed_at = ? WHERE id = ?");
  u.bind(1, now_ms()).bind(2, id).run();
  Stmt s(c, "DELETE FROM sessions WHERE user_id = ?");
  s.bind(1, id).run();
  audit_log(c, who.tenant_id, who.user_id, "member.removed", {{"memberId", id}, {"email", q.text(1)}});
  tx.commit();
  return {{"ok", true}};
}

// Clears the removal mark. A member who was not removed gives 404, and the sessions deleted by
// member_delete do not come back.
Json App::member_restore(Ctx& ctx) {
  std::string id = id_param(ctx, "Сотрудник");
  ctx.body({});
  const Caller& who = ctx.caller;
  require_owner(who);
  Conn& c = *ctx.conn;
  Tx tx(c, true);
  Stmt q(c, "SELECT email FROM users WHERE id = ? AND tenant_id = ? AND removed_at IS NOT NULL");
  q.bind(1, id).bind(2, who.tenant_id);
  if (!q.step()) fail(404, "not_found", "Удалённый сотрудник не найден.");
  Stmt u(c, "UPDATE users SET removed_at = NULL WHERE id = ?");
  u.bind(1, id).run();
  audit_log(c, who.tenant_id, who.user_id, "member.restored", {{"memberId", id}, {"email", q.text(0)}});
  tx.commit();
  return {{"ok", true}};
}

// The latest 500 entries by order of insertion, so entries with the same millisecond keep their
// sequence.
Json App::audit(Ctx& ctx) {
  require_managing(ctx.caller);
  Stmt q(*ctx.conn, "SELECT id, created_at, action, user_id, details FROM audit WHERE tenant_id = ? "
                          "ORDER BY rowid DESC LIMIT 500");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json e = {{"id", q.text(0)}, {"createdAt", iso_time(q.int64(1))}, {"action", q.text(2)}};
    if (!q.is_null(3)) e["userId"] = q.text(3);
    // The details are stored as JSON text; parsing them makes the answer hold an object, not a
    // string. Malformed text would throw and fail the whole list.
    e["details"] = Json::parse(q.view(4));
    out.push_back(std::move(e));
  }
  return out;
}

// Up to 200 synchronisation failures, most recent first, open and resolved alike; resolvedAt is
// present only on the resolved ones.
Json App::sync_failures(Ctx& ctx) {
  require_managing(ctx.caller);
  Stmt q(*ctx.conn, "SELECT id, provider, connection_name, error_code, occurrences, last_failed_at, resolved_at "
                          "FROM sync_incidents WHERE tenant_id = ? ORDER BY last_failed_at DESC LIMIT 200");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step()) {
    Json i = {{"id", q.text(0)},          {"provider", q.text(1)},    {"connectionName", q.text(2)},
              {"errorCode", q.text(3)},   {"occurrences", q.int64(4)}, {"lastFailedAt", iso_time(q.int64(5))}};
    if (!q.is_null(6)) i["resolvedAt"] = iso_time(q.int64(6));
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace ilvara::server
