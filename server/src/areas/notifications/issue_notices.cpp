// Notices of order problems: an order that is due within the hour or overdue is one issue (its order, kind and
// deadline); each issue that begins while the company's consent is on is told once, found by a periodic look at
// the deadlines, never by a refresh of a list. Issues already there when consent is given are marked seen then,
// so switching notices on does not flood the chat with old problems. Several issues of one kind found together
// (a store's first synchronisation brings fifty overdue orders) are one digest: the count and the first numbers.
#include <set>

#include "areas/notifications/handlers.h"
#include "areas/notifications/notifications.h"
#include "areas/orders/orders.h"

namespace ilvara::server::notifications {

namespace {

constexpr int64_t kDueSoonMs = 60 * 60 * 1000;
constexpr size_t kNumbersInDigest = 5;

struct Issue {
  std::string key, kind, text, number;
};

std::vector<Issue> current_issues(Conn& c, const std::string& tenant_id, int64_t now,
                                  const std::set<std::string>* only = nullptr) {
  std::vector<Issue> out;
  for (const auto& due : orders::due_by(c, tenant_id, now + kDueSoonMs)) {
    if (only && !only->count(due.id)) continue;
    const bool overdue = due.due_at <= now;
    std::string number = due.facts.external_id;
    if (due.facts.connection_name) number += " · " + *due.facts.connection_name;
    std::string text = "Ilvara: проблема с заказом\nЗаказ: " + number;
    text += overdue ? "\nКонтрольный срок сборки истёк, заказ не собран" : "\nДо контрольного срока сборки меньше часа";
    text += "\nКонтрольный срок: " + iso_time(due.due_at);
    out.push_back({"issue:" + due.id + ":" + (overdue ? "overdue" : "due_soon") + ":" + std::to_string(due.due_at),
                   overdue ? "overdue" : "due_soon", std::move(text), std::move(number)});
  }
  return out;
}

bool first_time(Conn& c, const std::string& tenant_id, const std::string& key) {
  Stmt q(c, "INSERT OR IGNORE INTO notice_seen (tenant_id, notice_key) VALUES (?, ?)");
  q.bind(1, tenant_id).bind(2, key).run();
  return c.changes() == 1;
}

bool consent_on(Conn& c, const std::string& tenant_id) {
  Stmt q(c, "SELECT 1 FROM telegram_settings WHERE tenant_id = ? AND enabled = 1 AND secret IS NOT NULL");
  q.bind(1, tenant_id);
  return q.step();
}

void queue(Conn& c, const std::string& tenant_id, const std::string& key, const std::string& text, int64_t now) {
  Stmt n(c, "INSERT OR IGNORE INTO notice_deliveries (id, tenant_id, notice_key, text, status, created_at, "
            "next_attempt_at) VALUES (?,?,?,?,'pending',?,?)");
  n.bind(1, new_uuid()).bind(2, tenant_id).bind(3, key).bind(4, text).bind(5, now).bind(6, now).run();
}

// "A, B, C, D, E и ещё 45"
std::string numbers_line(const std::vector<std::string>& numbers) {
  std::string out;
  for (size_t i = 0; i < numbers.size() && i < kNumbersInDigest; ++i) out += (i ? ", " : "") + numbers[i];
  if (numbers.size() > kNumbersInDigest) out += " и ещё " + std::to_string(numbers.size() - kNumbersInDigest);
  return out;
}

// One notice per kind: the issue's own text when it is alone, else a digest keyed by its first issue.
void queue_issues(Conn& c, const std::string& tenant_id, const std::vector<Issue>& issues, int64_t now) {
  for (const char* kind : {"overdue", "due_soon"}) {
    std::vector<const Issue*> of_kind;
    for (const auto& i : issues)
      if (i.kind == kind) of_kind.push_back(&i);
    if (of_kind.empty()) continue;
    if (of_kind.size() == 1) {
      queue(c, tenant_id, of_kind[0]->key, of_kind[0]->text, now);
      continue;
    }
    std::vector<std::string> numbers;
    for (const Issue* i : of_kind) numbers.push_back(i->number);
    const bool overdue = std::string(kind) == "overdue";
    std::string text = std::string("Ilvara: проблемы с заказами\n") +
                       (overdue ? "Контрольный срок сборки истёк, заказы не собраны: "
                                : "До контрольного срока сборки меньше часа: ") +
                       std::to_string(of_kind.size()) + "\nЗаказы: " + numbers_line(numbers);
    queue(c, tenant_id, "digest:" + of_kind[0]->key, text, now);
  }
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
    std::vector<Issue> fresh;
    for (auto& issue : current_issues(c, tenant, now))
      if (first_time(c, tenant, issue.key)) fresh.push_back(std::move(issue));
    queue_issues(c, tenant, fresh, now);
    tx.commit();
  }
}

IssueClaim claim_issues(Conn& c, const std::string& tenant_id, const std::vector<std::string>& order_ids,
                        int64_t now) {
  IssueClaim claim;
  if (order_ids.empty()) return claim;
  const std::set<std::string> only(order_ids.begin(), order_ids.end());
  for (auto& issue : current_issues(c, tenant_id, now, &only))
    if (first_time(c, tenant_id, issue.key)) claim.issues.push_back({issue.key, issue.kind, issue.text, issue.number});
  return claim;
}

void queue_claimed(Conn& c, const std::string& tenant_id, const IssueClaim& claim, int64_t now) {
  if (claim.issues.empty() || !consent_on(c, tenant_id)) return;
  std::vector<Issue> issues;
  for (const auto& i : claim.issues) issues.push_back({i.key, i.kind, i.text, i.number});
  queue_issues(c, tenant_id, issues, now);
}

void orders_withdrawn(Conn& c, const std::string& tenant_id, const std::string& store_name,
                      const std::vector<std::pair<std::string, std::string>>& numbers_and_reasons, int64_t now) {
  if (numbers_and_reasons.empty() || !consent_on(c, tenant_id)) return;
  std::vector<std::string> cancelled, handed_over;
  for (const auto& [number, reason] : numbers_and_reasons)
    (reason == "cancelled" ? cancelled : handed_over).push_back(number);
  std::string text = "Ilvara: заказы сняты с работы маркетплейсом\nМагазин: " + store_name;
  if (!cancelled.empty())
    text += "\nОтменены: " + std::to_string(cancelled.size()) + " (" + numbers_line(cancelled) + ")";
  if (!handed_over.empty())
    text += "\nУже переданы маркетплейсу: " + std::to_string(handed_over.size()) + " (" + numbers_line(handed_over) + ")";
  text += "\nСканы, задания печати и история заказов сохранены.";
  queue(c, tenant_id, "withdrawn:" + numbers_and_reasons.front().first + ":" + std::to_string(now), text, now);
}

}  // namespace ilvara::server::notifications
