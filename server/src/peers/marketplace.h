// The marketplaces' seller APIs as the store synchronisation sees them: orders fetched page by page with the
// seller's credentials, or the failure that ended the run, as one of the error codes the panels know.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/endpoint.h"

namespace ilvara::server::peers {

struct Credentials {
  std::string token;                // Wildberries
  std::string client_id, api_key;  // Ozon
};

// One order as the service keeps it: one marketplace assembly order (Wildberries) or posting (Ozon).
struct PeerOrder {
  std::string external_id, article;
  std::optional<std::string> sku, title;
  int64_t created_at = 0, due_at = 0;
};

struct Failure {
  std::string code;    // AUTH, RATE_LIMIT, PAYMENT_REQUIRED, HTTP, NETWORK, INVALID_RESPONSE, INVALID_INPUT,
                       // PAGINATION_LIMIT, DEADLINE
  std::string detail;  // for the service's log: status and what went wrong, never a credential
  std::optional<int64_t> retry_after_seconds;  // RATE_LIMIT: as the marketplace asked
};

// Stores one page; called as each page arrives, so what was fetched is kept when a later page fails.
using PageSink = std::function<void(const std::vector<PeerOrder>&)>;

struct FetchLimits {
  int page_size = 1000;
  int max_pages = 20;
  int64_t deadline_ms = 0;  // absolute time (ms since the epoch) after which the run stops with DEADLINE
  Timeouts timeouts{};
};

class Marketplace {
 public:
  virtual ~Marketplace() = default;
  // Orders created (Wildberries) or due (Ozon) from `since_ms` on; nullopt when every page came.
  virtual std::optional<Failure> fetch(const Credentials& creds, int64_t since_ms, const FetchLimits& limits,
                                       const PageSink& sink) const = 0;
};

std::unique_ptr<Marketplace> wildberries(Endpoint e);
std::unique_ptr<Marketplace> ozon(Endpoint e);

// The failure of an HTTP answer that is not 2xx, by the statuses both marketplaces use.
Failure failure_of_status(int status, const std::string& retry_after);
// The deadline a Wildberries assembly order gets: its answers carry no shipment deadline.
inline constexpr int64_t kWbShipWithinMs = 36LL * 3600 * 1000;

}  // namespace ilvara::server::peers
