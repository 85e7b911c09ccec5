// CSV import: the whole file is checked before anything is stored; an order number the company already has in
// the same queue is skipped, so importing a file twice changes nothing.
#include <set>

#include "areas/issues/issues.h"
#include "areas/orders/handlers.h"
#include "areas/team/team.h"
#include "common/csv.h"

namespace ilvara::server::orders {

namespace {
// Compared with the size of the text in bytes, not characters, before any parsing.
constexpr size_t kCsvMaxBytes = 1024 * 1024;
// Counts orders only; the header row is taken off before the comparison.
constexpr size_t kCsvMaxRows = 20000;
}  // namespace

// Works in two passes: every row is checked and turned into a Row first, and only then does a
// write transaction store them all. The checks rely on `invalid` not returning, since the code
// after them uses the values they guard.
Reply orders_import(Ctx& ctx) {
  Json body = ctx.body({"csv", "?demo"});
  const Caller& who = ctx.caller;
  if (!body["csv"].is_string()) invalid("Поле «csv» должно быть строкой.");
  bool demo = false;
  if (body.contains("demo")) {
    if (!body["demo"].is_boolean()) invalid("Поле «demo» должно быть true или false.");
    demo = body["demo"].get<bool>();
  }
  const std::string& text = body["csv"].get_ref<const std::string&>();
  if (text.size() > kCsvMaxBytes) invalid("Максимальный размер CSV — 1 МБ.");
  if (trim(text).empty()) invalid("CSV пустой.");
  std::vector<std::vector<std::string>> rows;
  try {
    rows = parse_csv(text);
  } catch (const CsvError& e) {
    invalid(e.what());
  }
  if (rows.size() < 2) invalid("В CSV нет строк с заказами: нужен заголовок и хотя бы одна строка.");
  if (rows.size() - 1 > kCsvMaxRows) invalid("В одном CSV можно загрузить не больше 20 000 заказов.");
  // Columns are found by name, so they may stand in any order, and a column with an unknown name
  // is accepted and ignored.
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < rows[0].size(); ++i) {
    std::string name = trim(rows[0][i]);
    // Without this a later column would silently replace an earlier one of the same name. Names
    // are compared after trimming, so two blank header cells count as a repeat too.
    if (col.count(name)) invalid("Колонка «" + name + "» повторяется в заголовке.");
    col[name] = i;
  }
  for (const char* req : {"externalId", "article", "createdAt", "dueAt"})
    if (!col.count(req))
      invalid(std::string("В заголовке CSV нет обязательной колонки «") + req +
              "». Нужны: externalId, article, createdAt, dueAt.");
  // An absent column and a blank cell both come back as nullopt, so one test covers both for
  // required fields, and an optional field left blank is stored as no value.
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
    // Index 0 is the header, so the first order, at i = 1, is reported as row 2.
    std::string where = "Строка " + std::to_string(i + 1) + ": ";
    if (r.size() != rows[0].size())
      invalid(where + "число полей (" + std::to_string(r.size()) + ") не совпадает с заголовком (" +
              std::to_string(rows[0].size()) + ").");
    Row row;
    auto ext = cell(r, "externalId");
    auto art = cell(r, "article");
    auto created = cell(r, "createdAt");
    auto due = cell(r, "dueAt");
    if (!ext || utf8_length(*ext) > 100 || has_control(*ext)) invalid(where + "externalId обязателен (до 100 символов).");
    if (!art || utf8_length(*art) > 200 || has_control(*art)) invalid(where + "article обязателен (до 200 символов).");
    if (!created || !parse_iso_time(*created))
      invalid(where + "createdAt должен быть датой ISO 8601 с часовым поясом, например 2026-10-22T09:00:00Z.");
    if (!due || !parse_iso_time(*due))
      invalid(where + "dueAt должен быть датой ISO 8601 с часовым поясом, например 2026-10-22T12:00:00Z.");
    row.external = *ext;
    row.article = *art;
    // Dereferencing is fine here because the checks above have already parsed both texts
    // successfully.
    row.created = *parse_iso_time(*created);
    row.due = *parse_iso_time(*due);
    row.title = cell(r, "title");
    row.sku = cell(r, "sku");
    if (row.title && (utf8_length(*row.title) > 500 || has_control(*row.title)))
      invalid(where + "title: до 500 символов, без управляющих символов.");
    if (row.sku && (utf8_length(*row.sku) > 200 || has_control(*row.sku)))
      invalid(where + "sku: до 200 символов, без управляющих символов.");
    // The insert below would quietly count a second occurrence as skipped; refusing it makes the
    // user decide which of the two rows is meant.
    if (!seen.insert(row.external).second) invalid(where + "externalId «" + row.external + "» уже встречался в файле.");
    parsed.push_back(std::move(row));
  }
  // The source is part of the uniqueness key, so a demonstration order and a CSV order may carry
  // the same number.
  const std::string source = demo ? "demo" : "csv";
  Conn& c = *ctx.conn;
  // Opened after all checks, so a refused file never begins a write. Orders, issue notes and the
  // audit entry are committed together or not at all.
  WriteTx tx(c);
  // A unique index in SQLite treats NULLs as different from each other; the ifnull in the conflict
  // target gives orders without a store one common value, so that their numbers can collide.
  Stmt ins(c,
           "INSERT INTO orders (id, tenant_id, external_id, article, sku, title, source, is_demo, status, due_at, "
           "created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,'new',?,?,?) "
           "ON CONFLICT (tenant_id, source, ifnull(connection_id, ''), external_id) DO NOTHING");
  int64_t imported = 0, skipped = 0, now = now_ms();
  for (const auto& r : parsed) {
    ins.reset();
    const std::string id = new_uuid();
    ins.bind(1, id).bind(2, who.tenant_id).bind(3, r.external).bind(4, r.article).bind(5, r.sku);
    ins.bind(6, r.title).bind(7, source).bind(8, int64_t{demo ? 1 : 0}).bind(9, r.due).bind(10, r.created).bind(11, now);
    ins.run();
    // DO NOTHING leaves the count at 0 for an order already stored. The fresh id then belongs to
    // no row, so only the inserted branch may pass it on to the issues area.
    if (c.changes() == 1) {
      ++imported;
      issues::note_order(c, who.tenant_id, id, "new", r.due, now);
    } else {
      ++skipped;  // an order with this number is already there: importing the same file twice changes nothing
    }
  }
  team::audit_log(c, who.tenant_id, who.user_id, "orders.imported",
            {{"imported", imported}, {"skipped", skipped}, {"demo", demo}});
  tx.commit();
  return ok({{"imported", imported}, {"skipped", skipped}});
}

}  // namespace ilvara::server::orders
