// Ozon seller API: unfulfilled FBS postings whose shipment deadline falls in a window, paged by offset. Every
// method is a POST with the Client-Id and Api-Key headers. One posting is one order; its first product gives
// the article, SKU and title, its shipment date the deadline.
#include "peers/reading.h"

namespace ilvara::server::peers {

namespace {

constexpr int64_t kDay = 24LL * 3600 * 1000;

class Ozon : public Marketplace {
 public:
  explicit Ozon(Endpoint e) : e_(std::move(e)) {}

  std::optional<Failure> fetch(const Credentials& creds, int64_t since_ms, const FetchLimits& lim,
                               const PageSink& sink) const override {
    int64_t offset = 0;
    const int64_t now = common::now_ms();
    for (int page = 0; page < lim.max_pages; ++page) {
      if (common::now_ms() >= lim.deadline_ms) return Failure{"DEADLINE", "time is up between pages", std::nullopt};
      Json req = {{"dir", "ASC"},
                  {"filter", {{"cutoff_from", common::iso_time(since_ms)}, {"cutoff_to", common::iso_time(now + 30 * kDay)}}},
                  {"limit", lim.page_size},
                  {"offset", offset},
                  {"with", Json::object()}};
      net::Answer res = send(e_,
                             {"POST", "/v3/posting/fbs/unfulfilled/list",
                              {{"Client-Id", creds.client_id}, {"Api-Key", creds.api_key}, {"Accept", "application/json"}},
                              req.dump()},
                             lim.timeouts, lim.deadline_ms);
      if (auto f = outcome_failure(res, lim.deadline_ms)) return f;
      auto body = read_body(res);
      if (!body) return malformed("the answer is not a JSON object");
      auto result = body->find("result");
      if (result == body->end() || !result->is_object()) return malformed("no result object");
      auto postings = result->find("postings");
      auto count = result->find("count");
      if (postings == result->end() || !postings->is_array()) return malformed("no postings array");
      if (count == result->end() || !count->is_number_integer()) return malformed("no count");
      if (postings->size() > static_cast<size_t>(lim.page_size)) return malformed("a page longer than asked for");
      std::vector<PeerOrder> out;
      for (const Json& p : *postings) {
        if (!p.is_object()) return malformed("a posting that is not an object");
        auto number = text_field(p, "posting_number", 100);
        auto due = time_field(p, "shipment_date");
        auto products = p.find("products");
        if (!number || !due || products == p.end() || !products->is_array() || products->empty() ||
            !(*products)[0].is_object())
          return malformed("a posting without number, shipment date or products");
        const Json& first = (*products)[0];
        auto offer = text_field(first, "offer_id", 200);
        auto name = text_field(first, "name", 500);
        auto sku = integer_text(first, "sku");
        if (!offer || !sku) return malformed("a product without offer_id or sku");
        PeerOrder o;
        o.external_id = *number;
        o.article = *offer;
        o.sku = sku;
        o.title = name;
        o.due_at = *due;
        auto started = p.find("in_process_at");
        auto created = started != p.end() && started->is_string() ? time_field(p, "in_process_at") : std::nullopt;
        o.created_at = created ? *created : now;
        out.push_back(std::move(o));
      }
      if (!out.empty()) sink(out);
      offset += static_cast<int64_t>(out.size());
      if (out.size() < static_cast<size_t>(lim.page_size) || offset >= count->get<int64_t>()) return std::nullopt;
    }
    return Failure{"PAGINATION_LIMIT", "more than " + std::to_string(lim.max_pages) + " pages", std::nullopt};
  }

 private:
  Endpoint e_;
};

}  // namespace

std::unique_ptr<Marketplace> ozon(Endpoint e) { return std::make_unique<Ozon>(std::move(e)); }

}  // namespace ilvara::server::peers
