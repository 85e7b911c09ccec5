// The code and print job records as the order card shows them, and the checks of texts the routes share.
#include "areas/warehouse/handlers.h"

namespace ilvara::server::warehouse {

// Turns rows of order_codes and print_jobs into the JSON of the answers, and checks and labels
// texts for the handlers. Each column list is paired with a converter that reads by position, so a
// column added or moved in one must change in the other too. The lists already contain FROM and
// end in a blank, so callers append WHERE directly.
const char* const kCodeColumns = "id, kind, label, masked_value, verified_at, created_at FROM order_codes ";
const char* const kJobColumns =
    "id, order_id, code_id, printer_name, status, created_at, updated_at, reprint_reason, failure_reason "
    "FROM print_jobs ";

namespace {
// A NULL column becomes a JSON null, so the key stays in the record.
Json opt_time(const Stmt& q, int col) { return q.is_null(col) ? Json(nullptr) : Json(iso_time(q.int64(col))); }
Json opt_text(const Stmt& q, int col) { return q.is_null(col) ? Json(nullptr) : Json(q.text(col)); }
}  // namespace

Json code_json(const Stmt& q) {
  return {{"id", q.text(0)},       {"kind", q.text(1)},           {"label", q.text(2)},
          {"maskedValue", q.text(3)}, {"verifiedAt", opt_time(q, 4)}, {"createdAt", iso_time(q.int64(5))}};
}

Json job_json(const Stmt& q) {
  return {{"id", q.text(0)},
          {"orderId", q.text(1)},
          {"codeId", q.text(2)},
          {"printerName", q.text(3)},
          {"status", q.text(4)},
          {"createdAt", iso_time(q.int64(5))},
          {"updatedAt", iso_time(q.int64(6))},
          {"reprintReason", opt_text(q, 7)},
          {"failureReason", opt_text(q, 8)}};
}

// Length is measured after trimming: with min 3, "  ab  " counts as 2 and is refused. The trimmed
// text is what the caller gets.
std::string read_text(const Json& body, const char* name, size_t min, size_t max, const std::string& message) {
  const Json& v = body.at(name);
  if (!v.is_string()) invalid(message);
  std::string text = trim(v.get<std::string>());
  size_t n = utf8_length(text);
  if (n < min || n > max || has_control(text)) invalid(message);
  return text;
}

// Any other kind falls through to the marking code label; code_register admits just three kinds,
// which leaves marking_code for the last line.
std::string code_kind_label(const std::string& kind) {
  if (kind == "internal") return "Внутренний идентификатор";
  if (kind == "marketplace_label") return "Этикетка маркетплейса";
  return "Оригинальный код маркировки";
}

}  // namespace ilvara::server::warehouse
