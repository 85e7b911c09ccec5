// What other areas may ask of the notifications area: the incidents of the store synchronisation, written
// inside the synchronisation's own transaction.
#pragma once

#include <cstdint>
#include <string>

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
// Queues one notice per issue not seen before, for every company whose consent is on (own transactions).
void queue_issue_notices(db::Conn& c, int64_t now);

// Notices that failed for good or whose delivery is uncertain, over every company (administrators' overview).
int64_t failed_notices(db::Conn& c);

}  // namespace ilvara::server::notifications
