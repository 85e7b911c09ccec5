// Reading orders: the latest 1,000, a page with filters and search, the stores, and the CSV export.
#include "areas/orders/handlers.h"
#include "areas/orders/orders.h"
#include "areas/team/team.h"
#include "common/csv.h"
#include "http/body_writer.h"
#include "http/query.h"

namespace ilvara::server::orders {

using http::int_param;

const char* const kExportHeader =
    "id,externalId,article,sku,title,source,connectionName,demo,status,assigneeEmail,createdAt,dueAt";

Reply orders(Ctx& ctx) {
  Conn& c = *ctx.conn;
  const std::string& company = ctx.caller.tenant_id;
  // The version and the rows must come from one snapshot: with a write between the two reads, new
  // rows would be kept under the old number.
  ReadTx tx(c);
  // Every member of the company asks for this list on each refresh, and it changes far less often: the answer
  // is kept with the version it was read at, and goes out again while nothing has been written since.
  const int64_t version = list_version(c, company);
  // On a miss this may receive the size of an earlier answer, which is handed to the BodyWriter
  // below.
  size_t last_size = 0;
  if (auto kept = ctx.env.answers.find(company, version, "orders", &last_size)) {
    tx.commit();
    return http::json_kept(std::move(kept));
  }
  // Only needed once the kept answer has missed. The query reads orders without a join, so
  // write_order takes the store names from this map.
  StoreNames stores = store_names(c, company);
  // Each row is copied from the list index (the order's JSON is kept there); a full piece of the answer goes out
  // at once.
  Stmt q(c, kLatestOrders);
  q.bind(1, company);
  http::BodyWriter out(ctx, true, last_size);
  std::string& text = out.text();
  text.push_back('[');
  for (bool first = true; q.step(); first = false) {
    if (!first) text.push_back(',');
    write_order(text, q, &stores);
    out.send_if_full();
  }
  tx.commit();
  text.push_back(']');
  Reply answer = out.finish();
  // Kept under the version read at the start of this transaction, so a write that landed while the
  // answer was being built is not hidden behind a newer number.
  ctx.env.answers.keep(company, version, "orders", out.whole());
  return answer;
}

Reply orders_page(Ctx& ctx) {
  const Ctx& req = ctx;
  if (req.has_param("scope") && req.param("scope") != "company")
    invalid("Параметр scope поддерживает только значение company.");
  int64_t page = int_param(req, "page", 1, 1, 100000, "Номер страницы должен быть целым числом от 1 до 100000.");
  int64_t size = int_param(req, "pageSize", 25, 1, 100, "Размер страницы должен быть от 1 до 100.");
  std::string sort = req.has_param("sort") ? req.param("sort") : "created_desc";
  if (sort != "created_desc" && sort != "due_asc") invalid("Сортировка: created_desc или due_asc.");
  std::string where = "WHERE o.tenant_id = ? AND o.withdrawn_at IS NULL";
  std::vector<std::string> args{ctx.caller.tenant_id};
  // The page as its answer is kept under (see orders()): every value it depends on, each checked, the search last.
  std::string key = "page|" + std::to_string(page) + "|" + std::to_string(size) + "|" + sort;
  if (req.has_param("status") && req.param("status") != "all") {
    std::string st = req.param("status");
    if (!is_status(st)) invalid("Статус заказа: new, picking или packed.");
    where += " AND o.status = ?";
    args.push_back(st);
    key += "|status=" + st;
  }
  if (req.has_param("connectionId")) {
    std::string cid = req.param("connectionId");
    if (!is_uuid(cid)) invalid("Некорректный идентификатор магазина.");
    where += " AND o.connection_id = ?";
    args.push_back(lower(cid));
    key += "|store=" + lower(cid);
  }
  if (req.has_param("warehouseId")) {
    std::string wid = req.param("warehouseId");
    if (!is_uuid(wid)) invalid("Некорректный идентификатор склада.");
    where += " AND o.warehouse_id = ?";
    args.push_back(lower(wid));
    key += "|warehouse=" + lower(wid);
  }
  if (req.has_param("assignedToMe")) {
    std::string mine = req.param("assignedToMe");
    if (mine != "true" && mine != "false") invalid("Параметр assignedToMe: true или false.");
    if (mine == "true") {
      where += " AND o.assignee_id = ?";
      args.push_back(ctx.caller.user_id);
      key += "|assignee=" + ctx.caller.user_id;
    }
  }
  if (req.has_param("q")) {
    std::string q = trim(req.param("q"));
    if (utf8_length(q) > 100) invalid("Поисковый запрос длиннее 100 символов.");
    if (!q.empty()) {
      // Both sides folded (letter case of every alphabet, ё as е): "кружка" and "КРУЖКА" find "Кружка". instr()
      // takes the text literally, so % and _ in a query are plain characters. Every product of the order counts.
      std::string folded = search_fold(q);
      std::string p = "?" + std::to_string(args.size() + 1);
      where += " AND (instr(fold(o.external_id), " + p + ") OR instr(fold(o.article), " + p + ") OR instr(fold(o.sku), " +
               p + ") OR instr(fold(o.title), " + p + ") OR instr(fold(s.name), " + p +
               ") OR EXISTS (SELECT 1 FROM order_items i WHERE i.order_id = o.id AND (instr(fold(i.article), " + p +
               ") OR instr(fold(i.sku), " + p + "))))";
      args.push_back(folded);
      key += "|q=" + folded;
    }
  }
  Conn& c = *ctx.conn;
  ReadTx tx(c);  // version, count and page from one snapshot
  const int64_t version = list_version(c, ctx.caller.tenant_id);
  if (auto kept = ctx.env.answers.find(ctx.caller.tenant_id, version, key)) {
    tx.commit();
    return http::json_kept(std::move(kept));
  }
  const bool search = where.find("s.name") != std::string::npos;
  Stmt count(c, std::string("SELECT COUNT(*) FROM orders o ") +
                    (search ? "LEFT JOIN stores s ON s.id = o.connection_id " : "") + where);
  for (size_t i = 0; i < args.size(); ++i) count.bind(static_cast<int>(i + 1), args[i]);
  count.step();
  int64_t total = count.int64(0);
  // Orders without a deadline come last; both orders follow an index, so a page costs no sort of the whole list.
  std::string order = sort == "due_asc" ? " ORDER BY COALESCE(o.due_at, 9223372036854775807), o.created_at, o.rowid"
                                        : " ORDER BY o.created_at DESC, o.id DESC";
  Stmt q(c, std::string("SELECT ") + kOrderJson + where + order + " LIMIT ? OFFSET ?");
  int n = static_cast<int>(args.size());
  for (int i = 0; i < n; ++i) q.bind(i + 1, args[static_cast<size_t>(i)]);
  q.bind(n + 1, size).bind(n + 2, (page - 1) * size);
  std::string out = "{\"items\":[";
  for (bool first = true; q.step(); first = false) {
    if (!first) out.push_back(',');
    write_order(out, q);
  }
  tx.commit();
  out += "],\"total\":" + std::to_string(total) + ",\"page\":" + std::to_string(page) +
         ",\"pageSize\":" + std::to_string(size) + "}";
  auto answer = std::make_shared<const std::string>(std::move(out));
  ctx.env.answers.keep(ctx.caller.tenant_id, version, key, answer);
  return http::json_kept(std::move(answer));
}

// Archived stores are listed as well, marked by the flag, so the caller has to filter them if it
// wants only current ones.
Reply orders_stores(Ctx& ctx) {
  Stmt q(*ctx.conn, "SELECT id, name, source, archived FROM stores WHERE tenant_id = ? ORDER BY created_at, rowid");
  q.bind(1, ctx.caller.tenant_id);
  Json out = Json::array();
  while (q.step())
    out.push_back({{"id", q.text(0)}, {"name", q.text(1)}, {"source", q.text(2)}, {"archived", q.int64(3) != 0}});
  return ok(out);
}

Reply orders_export(Ctx& ctx) {
  const Caller& who = ctx.caller;
  std::string where = "WHERE o.tenant_id = ?";
  std::optional<std::string> store;
  if (ctx.has_param("connectionId")) {
    std::string cid = ctx.param("connectionId");
    if (!is_uuid(cid)) invalid("Некорректный идентификатор магазина.");
    store = lower(cid);
    where += " AND o.connection_id = ?";
  }
  Conn& c = *ctx.conn;
  ReadTx tx(c);
  const auto emails = team::member_emails(c, who.tenant_id);
  Stmt q(c, std::string("SELECT ") + kOrderColumns + where + " ORDER BY o.created_at DESC, o.id DESC");
  q.bind(1, who.tenant_id);
  if (store) q.bind(2, *store);
  // A byte order mark first: the spreadsheet programs of Russian offices read a file without one in the legacy
  // code page. The header names and their order are fixed (programs read them); the cells are for people: the
  // marketplace's and the status's labels, the assignee's address.
  std::string csv = "\xEF\xBB\xBF" + std::string(kExportHeader) + "\r\n";
  while (q.step()) {
    std::string assignee;
    if (!q.is_null(10)) {
      auto it = emails.find(q.view(10));
      assignee = it == emails.end() ? q.text(10) : it->second;
    }
    std::vector<std::string> cells = {q.text(0),
                                      q.text(1),
                                      q.is_null(2) ? "" : q.text(2),
                                      q.is_null(3) ? "" : q.text(3),
                                      q.is_null(4) ? "" : q.text(4),
                                      source_label(q.text(5)),
                                      q.is_null(7) ? "" : q.text(7),
                                      q.int64(8) ? "да" : "нет",
                                      status_label(q.text(9)),
                                      assignee,
                                      iso_time(q.int64(12)),
                                      q.is_null(11) ? "" : iso_time(q.int64(11))};
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) csv.push_back(',');
      csv += csv_cell(cells[i]);
    }
    csv += "\r\n";
  }
  tx.commit();
  return {200, std::move(csv), "text/csv; charset=utf-8",
          {{"Content-Disposition", "attachment; filename=\"ilvara-orders.csv\""}}};
}

}  // namespace ilvara::server::orders
