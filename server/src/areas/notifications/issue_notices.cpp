// Notices of order problems: an order that is due within the hour or overdue is one issue (its order, kind and
// deadline); each issue that begins while the company's consent is on makes one notice, found by a periodic
// look at the deadlines, never by a refresh of a list. Issues already there when consent is given are marked
// seen then, so switching notices on does not flood the chat with old problems.
#include "areas/notifications/handlers.h"
#include "areas/notifications/notifications.h"
#include "areas/orders/orders.h"

namespace ilvara::server::notifications {

namespace {

constexpr int64_t kDueSoonMs = 60 * 60 * 1000;

struct Issue {
  std::string key, text;
};

std::vector<Issue> current_issues(Conn& c, const std::string& tenant_id, int64_t now) {
  std::vector<Issue> out;
  for (const auto& due : orders::due_by(c, tenant_id, now + kDueSoonMs)) {
    const bool overdue = due.due_at <= now;
    std::string text = "Ilvara: проблема с заказом\nЗаказ: " + due.facts.external_id;
    if (due.facts.connection_name) text += " · " + *due.facts.connection_name;
    text += overdue ? "\nКонтрольный срок сборки истёк, заказ не собран" : "\nДо контрольного срока сборки меньше часа";
    text += "\nКонтрольный срок: " + iso_time(due.due_at);
    out.push_back({"issue:" + due.id + ":" + (overdue ? "overdue" : "due_soon") + ":" + std::to_string(due.due_at),
                   std::move(text)});
  }
  return out;
}

bool first_time(Conn& c, const std::string& tenant_id, const std::string& key) {
  Stmt q(c, "INSERT OR IGNORE INTO notice_seen (tenant_id, notice_key) VALUES (?, ?)");
  q.bind(1, tenant_id).bind(2, key).run();
  return c.changes() == 1;
}

}  // namespace

void mark_issues_seen(Conn& c, const std::string& tenant_id, int64_t now) {
  for (const auto& issue : current_issues(c, tenant_id, now)) first_time(c, tenant_id, issue.key);
}

void queue_issue_notices(Conn& c, int64_t now) {
  std::vector<std::string> tenants;
  {
    Stmt q(c, "SELECT tenant_id FROM telegram_settings WHERE enabled = 1 AND secret IS NOT NULL");
    while (q.step()) tenants.push_back(q.text(0));
  }
  for (const auto& tenant : tenants) {
    WriteTx tx(c);
    for (const auto& issue : current_issues(c, tenant, now)) {
      if (!first_time(c, tenant, issue.key)) continue;
      Stmt n(c, "INSERT OR IGNORE INTO notice_deliveries (id, tenant_id, notice_key, text, status, created_at, "
                "next_attempt_at) VALUES (?,?,?,?,'pending',?,?)");
      n.bind(1, new_uuid()).bind(2, tenant).bind(3, issue.key).bind(4, issue.text).bind(5, now).bind(6, now).run();
    }
    tx.commit();
  }
}

}  // namespace ilvara::server::notifications
