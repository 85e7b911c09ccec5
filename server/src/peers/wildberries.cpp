// Wildberries seller API, FBS assembly orders. The token goes in the Authorization header as it is.
//
// A run asks for the new assembly orders (GET /api/v3/orders/new), for the assembly orders created in the look-back
// period (GET /api/v3/orders, paged with a cursor, never more than kWbPeriodMs in one request: longer periods are
// refused), and then for the current status of each of those and of every order of the store still in the queue
// (POST /api/v3/orders/status, up to 1000 ids a request): the order lists carry no status. An order is work to do
// while neither the seller nor the marketplace has cancelled it and it has not been handed over; the rest are
// reported as withdrawn. An answer carries no shipment deadline: an order is due kWbShipWithinMs after it was made.
#include <chrono>
#include <iostream>
#include <thread>
#include <map>
#include <set>

#include "common/crypto.h"
#include "peers/reading.h"

namespace ilvara::server::peers {

namespace {

constexpr size_t kStatusBatch = 1000;  // ids per status request, as the API allows
// The marketplace allows one request every 200 ms with bursts of 20 (over it: 429): a long run keeps below that.
constexpr int kBurst = 15;
constexpr auto kPace = std::chrono::milliseconds(200);

// nullopt: still work to do. Otherwise the reason it is not.
std::optional<std::string> closed_reason(const std::string& supplier, const std::string& wb) {
  static const std::set<std::string> cancelled = {"canceled", "canceled_by_client", "declined_by_client", "defect"};
  static const std::set<std::string> handed_over = {"sold", "sorted", "ready_for_pickup"};
  static const std::set<std::string> open_wb = {"waiting"};
  if (supplier == "cancel" || cancelled.count(wb)) return "cancelled";
  if (supplier == "complete" || handed_over.count(wb)) return "handed_over";
  if ((supplier != "new" && supplier != "confirm") || !open_wb.count(wb))
    std::cerr << "sync: wb: an order in an unknown state (supplierStatus=" << supplier << ", wbStatus=" << wb
              << "), kept open" << std::endl;
  return std::nullopt;
}

// One order of a list; nullopt when it lacks what an order needs.
std::optional<PeerOrder> read_order(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  auto id = integer_text(o, "id");
  auto article = text_field(o, "article", 200);
  auto created = time_field(o, "createdAt");
  if (!id || !article || !created) return std::nullopt;
  PeerOrder p;
  p.external_id = *id;
  p.article = *article;
  p.created_at = *created;
  p.due_at = *created + kWbShipWithinMs;
  auto skus = o.find("skus");
  if (skus != o.end()) {
    if (!skus->is_array()) return std::nullopt;
    if (!skus->empty()) {
      const Json& first = (*skus)[0];
      if (!first.is_string() || first.get_ref<const std::string&>().size() > 200 ||
          common::has_control(first.get_ref<const std::string&>()))
        return std::nullopt;
      p.sku = first.get<std::string>();
    }
  }
  auto uid = o.find("orderUid");
  if (uid != o.end() && uid->is_string()) p.group = text_field(o, "orderUid", 200);
  // One assembly order is always one unit of goods.
  p.items.push_back({p.article, p.sku, std::nullopt, 1});
  return p;
}

class Wildberries : public Marketplace {
 public:
  explicit Wildberries(Endpoint e) : e_(std::move(e)) {}

  std::optional<Failure> fetch(const Credentials& creds, const FetchRequest& req, const FetchLimits& lim,
                               const Sink& sink) const override {
    // Orders of the lists by number, and those whose status was asked already.
    std::map<std::string, PeerOrder> seen;
    std::set<std::string> fresh, settled;  // fresh: listed as new, work even before the status method knows them
    std::vector<std::string> pending;      // seen, status not asked yet
    Json body;
    auto take = [&](const Json& list, bool is_new) -> std::optional<Failure> {
      for (const Json& o : list) {
        auto p = read_order(o);
        if (!p) return malformed("an order without id, article or createdAt, or with bad skus");
        const std::string id = p->external_id;
        if (is_new) fresh.insert(id);
        if (seen.emplace(id, std::move(*p)).second && !settled.count(id)) pending.push_back(id);
      }
      return std::nullopt;
    };
    // Asks the status of the pending orders, 1000 at a time, and hands each batch on as it is known.
    auto settle = [&]() -> std::optional<Failure> {
      for (size_t at = 0; at < pending.size(); at += kStatusBatch) {
        const size_t end = std::min(pending.size(), at + kStatusBatch);
        Json ask = {{"orders", Json::array()}};
        for (size_t i = at; i < end; ++i) ask["orders"].push_back(std::stoll(pending[i]));
        if (auto f = post(creds, "/api/v3/orders/status", ask.dump(), lim, body)) return f;
        auto states = body.find("orders");
        if (states == body.end() || !states->is_array()) return malformed("no orders array in the statuses");
        std::map<std::string, std::optional<std::string>> state;  // number -> the reason it is closed
        std::map<std::string, std::string> words;
        for (const Json& s : *states) {
          if (!s.is_object()) return malformed("a status that is not an object");
          auto id = integer_text(s, "id");
          auto supplier = text_field(s, "supplierStatus", 64);
          auto wb = text_field(s, "wbStatus", 64);
          if (!id || !supplier || !wb) return malformed("a status without id, supplierStatus or wbStatus");
          state[*id] = closed_reason(*supplier, *wb);
          words[*id] = "supplierStatus=" + *supplier + ", wbStatus=" + *wb;
        }
        std::vector<PeerOrder> open;
        std::vector<Withdrawal> gone;
        for (size_t i = at; i < end; ++i) {
          const std::string& id = pending[i];
          settled.insert(id);
          auto st = state.find(id);
          auto order = seen.find(id);
          if (st == state.end()) {
            // Not known to the status method (yet): only an order listed as new is taken as work.
            if (order != seen.end() && fresh.count(id)) open.push_back(order->second);
            continue;
          }
          if (st->second) gone.push_back({id, *st->second, words[id]});
          else if (order != seen.end()) open.push_back(order->second);
        }
        if (!open.empty()) sink.open(open);
        if (!gone.empty()) sink.withdrawn(gone);
      }
      pending.clear();
      return std::nullopt;
    };

    if (auto f = get(creds, "/api/v3/orders/new", lim, body)) return f;
    auto orders = body.find("orders");
    if (orders == body.end() || !orders->is_array()) return malformed("no orders array in the new orders");
    if (auto f = take(*orders, true)) return f;
    if (auto f = settle()) return f;

    // The period list: never longer than the API takes, whatever the caller asked for.
    const int64_t now = common::now_ms();
    const int64_t date_to = now / 1000 + 60;
    const int64_t date_from = std::max(req.since_ms, now - kWbPeriodMs) / 1000;
    int64_t cursor = 0;
    for (int page = 0;; ++page) {
      if (page == lim.max_pages)
        return Failure{"PAGINATION_LIMIT", "more than " + std::to_string(lim.max_pages) + " pages", std::nullopt};
      std::string path = "/api/v3/orders?limit=" + std::to_string(lim.page_size) +
                         "&next=" + std::to_string(cursor) + "&dateFrom=" + std::to_string(date_from) +
                         "&dateTo=" + std::to_string(date_to);
      if (auto f = get(creds, path, lim, body)) return f;
      auto list = body.find("orders");
      auto next = body.find("next");
      if (list == body.end() || !list->is_array()) return malformed("no orders array");
      if (next == body.end() || !next->is_number_integer()) return malformed("no next cursor");
      if (list->size() > static_cast<size_t>(lim.page_size)) return malformed("a page longer than asked for");
      const size_t count = list->size();
      cursor = next->get<int64_t>();
      if (auto f = take(*list, false)) return f;
      if (auto f = settle()) return f;
      if (count < static_cast<size_t>(lim.page_size)) break;
    }

    // The store's orders still in the queue that no list showed: cancelled or handed over since, most often.
    for (const auto& id : req.open_ids)
      if (!settled.count(id) && !id.empty() && id.size() < 19 && id.find_first_not_of("0123456789") == std::string::npos)
        pending.push_back(id);
    return settle();
  }

  std::optional<Failure> sticker(const Credentials& creds, const std::string& external_id, const std::string& format,
                                 const FetchLimits& lim, std::optional<Sticker>& out) const override {
    out.reset();
    if (external_id.empty() || external_id.size() >= 19 || external_id.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;  // not a Wildberries assembly order number
    Json ask = {{"orders", Json::array({std::stoll(external_id)})}};
    Json body;
    if (auto f = post(creds, "/api/v3/orders/stickers?type=" + format + "&width=58&height=40",
                      ask.dump(), lim, body))
      return f;
    auto stickers = body.find("stickers");
    if (stickers == body.end() || !stickers->is_array()) return malformed("no stickers array");
    for (const Json& s : *stickers) {
      if (!s.is_object() || integer_text(s, "orderId") != external_id) continue;
      auto file = s.find("file");
      if (file == s.end() || !file->is_string()) return malformed("a sticker without its file");
      auto text = common::base64_decode(file->get_ref<const std::string&>());
      if (!text || text->empty()) return malformed("a sticker file that is not base64");
      out = Sticker{std::move(*text)};
      return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::optional<Failure> get(const Credentials& creds, const std::string& path, const FetchLimits& lim,
                             Json& body) const {
    return exchange({"GET", path, {{"Authorization", creds.token}, {"Accept", "application/json"}}, ""}, lim, body);
  }
  std::optional<Failure> post(const Credentials& creds, const std::string& path, const std::string& json,
                              const FetchLimits& lim, Json& body) const {
    return exchange({"POST", path, {{"Authorization", creds.token}, {"Accept", "application/json"}}, json}, lim, body);
  }
  std::optional<Failure> exchange(const Call& call, const FetchLimits& lim, Json& body) const {
    if (++sent_ > kBurst) std::this_thread::sleep_for(kPace);
    if (common::now_ms() >= lim.deadline_ms) return Failure{"DEADLINE", "time is up between requests", std::nullopt};
    net::Answer res = send(e_, call, lim.timeouts, lim.deadline_ms);
    if (auto f = outcome_failure(res, lim.deadline_ms)) return f;
    auto j = read_body(res);
    if (!j) return malformed("the answer is not a JSON object");
    body = std::move(*j);
    return std::nullopt;
  }

  Endpoint e_;
  mutable int sent_ = 0;  // requests of this adapter (one run) so far
};

}  // namespace

std::unique_ptr<Marketplace> wildberries(Endpoint e) { return std::make_unique<Wildberries>(std::move(e)); }

}  // namespace ilvara::server::peers
