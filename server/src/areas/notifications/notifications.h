// What other areas may ask of the notifications area: the incidents of the store synchronisation, written
// inside the synchronisation's own transaction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace ilvara::server::notifications {

struct FailedSync {
  std::string tenant_id, store_id, provider, store_name, error_code;
  int64_t at = 0;
};
// Opens the store's incident, or counts one more failure on the open one. A newly opened incident gets one
// notice for the company's chat when the company asked for notices of failed synchronisations;
// `sending_on` false (no messenger address at the service) records that notice as skipped.
void sync_failed(db::Conn& c, const FailedSync& f, bool sending_on);
// Closes the store's open incident, if any (a successful synchronisation, or the store disconnected).
void sync_closed(db::Conn& c, const std::string& tenant_id, const std::string& store_id, int64_t at);

// Order problems (issue_notices.cpp). Inside the caller's transaction: the issues there now are not news.
void mark_issues_seen(db::Conn& c, const std::string& tenant_id, int64_t now);
// Queues the issues not seen before, for every company whose consent is on (own transactions): one notice per
// kind, a digest when there are several.
void queue_issue_notices(db::Conn& c, int64_t now);

// The store synchronisation's share (inside its transactions): the issues its new orders have now are claimed
// as seen at once, page by page, so the periodic look does not tell them one by one, and are told together, one
// notice per kind, when the run ends.
struct ClaimedIssue {
  std::string key, kind, text, number;
};
struct IssueClaim {
  std::vector<ClaimedIssue> issues;
};
IssueClaim claim_issues(db::Conn& c, const std::string& tenant_id, const std::vector<std::string>& order_ids,
                        int64_t now);
void queue_claimed(db::Conn& c, const std::string& tenant_id, const IssueClaim& claim, int64_t now);
// One notice for the orders of a run that the marketplace cancelled or shows as handed over (number, reason).
void orders_withdrawn(db::Conn& c, const std::string& tenant_id, const std::string& store_name,
                      const std::vector<std::pair<std::string, std::string>>& numbers_and_reasons, int64_t now);

// Notices that failed for good or whose delivery is uncertain, over every company (administrators' overview).
int64_t failed_notices(db::Conn& c);

}  // namespace ilvara::server::notifications
