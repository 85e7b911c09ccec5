// The marketplaces' seller APIs as the store synchronisation sees them: the orders that are work to do, fetched
// with the seller's credentials, the orders the marketplace has taken out of the seller's hands (cancelled, or
// already handed over), and the failure that ended a run, as one of the error codes the panels know.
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

// One product line of an order, with how many of it go into the parcel.
struct PeerItem {
  std::string article;
  std::optional<std::string> sku, title;
  int64_t quantity = 1;
};

// One order as the service keeps it: one marketplace assembly order (Wildberries) or posting (Ozon). `article`,
// `sku` and `title` are those of the first item.
struct PeerOrder {
  std::string external_id, article;
  std::optional<std::string> sku, title;
  int64_t created_at = 0, due_at = 0;
  std::optional<std::string> group;  // Wildberries: the orderUid that several assembly orders of one basket share
  std::vector<PeerItem> items;       // at least one
};

// An order that is no work to do any more, by the marketplace's own status.
struct Withdrawal {
  std::string external_id;
  std::string reason;  // "cancelled" or "handed_over"
  std::string status;  // the marketplace's words, for the order's history: "wbStatus=canceled_by_client"
};

struct Failure {
  std::string code;    // AUTH, RATE_LIMIT, PAYMENT_REQUIRED, HTTP, NETWORK, INVALID_RESPONSE, INVALID_INPUT,
                       // PAGINATION_LIMIT, DEADLINE
  std::string detail;  // for the service's log: status and what went wrong, never a credential
  std::optional<int64_t> retry_after_seconds;  // RATE_LIMIT: as the marketplace asked
};

// Called as each batch is known, so what was fetched is kept when a later request fails.
struct Sink {
  std::function<void(const std::vector<PeerOrder>&)> open;        // work to do (new or in assembly)
  std::function<void(const std::vector<Withdrawal>&)> withdrawn;  // cancelled or handed over
};

struct FetchLimits {
  int page_size = 1000;
  int max_pages = 20;
  int64_t deadline_ms = 0;  // absolute time (ms since the epoch) after which the run stops with DEADLINE
  Timeouts timeouts{};
};

// What the service asks: orders from `since_ms` on (the adapter narrows it to what its marketplace allows), and
// the marketplace's numbers of the store's orders still in the queue, whose state is asked again.
struct FetchRequest {
  int64_t since_ms = 0;
  std::vector<std::string> open_ids;
};

struct Sticker {
  std::string text;  // the label in the printer language asked for
};

class Marketplace {
 public:
  virtual ~Marketplace() = default;
  // nullopt when every request came through.
  virtual std::optional<Failure> fetch(const Credentials& creds, const FetchRequest& req, const FetchLimits& limits,
                                       const Sink& sink) const = 0;
  // The marketplace's own label of one order, as ZPL (`format` "zplv" vertical, "zplh" horizontal), 58 x 40 mm;
  // nullopt with no failure when the marketplace gives none for it (an order not in assembly).
  virtual std::optional<Failure> sticker(const Credentials& creds, const std::string& external_id,
                                         const std::string& format, const FetchLimits& limits,
                                         std::optional<Sticker>& out) const = 0;
};

std::unique_ptr<Marketplace> wildberries(Endpoint e);
std::unique_ptr<Marketplace> ozon(Endpoint e);

// The failure of an HTTP answer that is not 2xx, by the statuses both marketplaces use.
Failure failure_of_status(int status, const std::string& retry_after);
// The deadline a Wildberries assembly order gets: its answers carry no shipment deadline.
inline constexpr int64_t kWbShipWithinMs = 36LL * 3600 * 1000;
// The longest period one request of the Wildberries order list may cover (30 calendar days), less a margin.
inline constexpr int64_t kWbPeriodMs = 29LL * 24 * 3600 * 1000;

}  // namespace ilvara::server::peers
