// Wildberries seller API: assembly orders of a period, paged with a cursor. The token goes in the
// Authorization header as it is. An answer carries no shipment deadline: an order is due kWbShipWithinMs after
// it was created.
#include "peers/reading.h"

namespace ilvara::server::peers {

namespace {

class Wildberries : public Marketplace {
 public:
  explicit Wildberries(Endpoint e) : e_(std::move(e)) {}

  std::optional<Failure> fetch(const Credentials& creds, int64_t since_ms, const FetchLimits& lim,
                               const PageSink& sink) const override {
    const int64_t date_from = since_ms / 1000, date_to = common::now_ms() / 1000 + 60;
    int64_t cursor = 0;
    for (int page = 0; page < lim.max_pages; ++page) {
      if (common::now_ms() >= lim.deadline_ms) return Failure{"DEADLINE", "time is up between pages", std::nullopt};
      std::string path = "/api/v3/orders?limit=" + std::to_string(lim.page_size) +
                         "&next=" + std::to_string(cursor) + "&dateFrom=" + std::to_string(date_from) +
                         "&dateTo=" + std::to_string(date_to);
      net::Answer res =
          send(e_, {"GET", path, {{"Authorization", creds.token}, {"Accept", "application/json"}}, ""}, lim.timeouts,
               lim.deadline_ms);
      if (auto f = outcome_failure(res, lim.deadline_ms)) return f;
      auto body = read_body(res);
      if (!body) return malformed("the answer is not a JSON object");
      auto orders = body->find("orders");
      auto next = body->find("next");
      if (orders == body->end() || !orders->is_array()) return malformed("no orders array");
      if (next == body->end() || !next->is_number_integer()) return malformed("no next cursor");
      if (orders->size() > static_cast<size_t>(lim.page_size)) return malformed("a page longer than asked for");
      std::vector<PeerOrder> out;
      for (const Json& o : *orders) {
        if (!o.is_object()) return malformed("an order that is not an object");
        PeerOrder p;
        auto id = integer_text(o, "id");
        auto article = text_field(o, "article", 200);
        auto created = time_field(o, "createdAt");
        if (!id || !article || !created) return malformed("an order without id, article or createdAt");
        p.external_id = *id;
        p.article = *article;
        p.created_at = *created;
        p.due_at = *created + kWbShipWithinMs;
        auto skus = o.find("skus");
        if (skus != o.end()) {
          if (!skus->is_array()) return malformed("skus is not an array");
          if (!skus->empty()) {
            const Json& first = (*skus)[0];
            if (!first.is_string() || first.get_ref<const std::string&>().size() > 200 ||
                common::has_control(first.get_ref<const std::string&>()))
              return malformed("a bad sku");
            p.sku = first.get<std::string>();
          }
        }
        out.push_back(std::move(p));
      }
      if (!out.empty()) sink(out);
      if (out.size() < static_cast<size_t>(lim.page_size)) return std::nullopt;
      cursor = next->get<int64_t>();
    }
    return Failure{"PAGINATION_LIMIT", "more than " + std::to_string(lim.max_pages) + " pages", std::nullopt};
  }

 private:
  Endpoint e_;
};

}  // namespace

std::unique_ptr<Marketplace> wildberries(Endpoint e) { return std::make_unique<Wildberries>(std::move(e)); }

}  // namespace ilvara::server::peers
