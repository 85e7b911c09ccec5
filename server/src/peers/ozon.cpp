// Ozon seller API: unfulfilled FBS postings whose shipment deadline falls in a window, paged by offset. Every
// method is a POST with the Client-Id and Api-Key headers. One posting is one order (one parcel) with every
// product in it and its quantity; the first product gives the order's article, SKU and title, the shipment date
// the deadline. A posting whose status says it was cancelled, or has left the seller, is reported withdrawn.
#include "peers/reading.h"

namespace ilvara::server::peers {

namespace {

constexpr int64_t kDay = 24LL * 3600 * 1000;
constexpr size_t kMaxProducts = 1000;  // products of one posting: more is not a parcel

class Ozon : public Marketplace {
 public:
  explicit Ozon(Endpoint e) : e_(std::move(e)) {}

  // Walks the pages in order and hands each one to the sink only after every posting in it was
  // read. A malformed posting therefore drops its whole page, while the pages before it have
  // already been delivered.
  std::optional<Failure> fetch(const Credentials& creds, const FetchRequest& ask, const FetchLimits& lim,
                               const Sink& sink) const override {
    const int64_t since_ms = ask.since_ms;
    int64_t offset = 0;
    // Taken once, so that cutoff_to is the same in every request and the offsets keep counting
    // within one window.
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
      // Checked before any posting is read; this also keeps the short-page test at the end of the
      // loop meaningful.
      if (postings->size() > static_cast<size_t>(lim.page_size)) return malformed("a page longer than asked for");
      std::vector<PeerOrder> out;
      std::vector<Withdrawal> gone;
      for (const Json& p : *postings) {
        if (!p.is_object()) return malformed("a posting that is not an object");
        auto number = text_field(p, "posting_number", 100);
        auto due = time_field(p, "shipment_date");
        auto status = text_field(p, "status", 64);
        auto products = p.find("products");
        // An empty products array is refused here, which is what makes items[0] valid further
        // down.
        if (!number || !due || !status || products == p.end() || !products->is_array() || products->empty() ||
            products->size() > kMaxProducts)
          return malformed("a posting without number, shipment date, status or products");
        PeerOrder o;
        o.external_id = *number;
        for (const Json& item : *products) {
          if (!item.is_object()) return malformed("a product that is not an object");
          auto offer = text_field(item, "offer_id", 200);
          auto sku = integer_text(item, "sku");
          auto quantity = item.find("quantity");
          // The integer test must stand before get, which converts other number types silently and
          // throws on a string. The accepted quantities are 1 to 100000.
          if (!offer || !sku || quantity == item.end() || !quantity->is_number_integer() ||
              quantity->get<int64_t>() < 1 || quantity->get<int64_t>() > 100000)
            return malformed("a product without offer_id, sku or a quantity");
          // The name is optional: if it is missing, empty, too long or has control characters, the
          // title stays unset and the product is kept.
          o.items.push_back({*offer, sku, text_field(item, "name", 500), quantity->get<int64_t>()});
        }
        o.article = o.items[0].article;
        o.sku = o.items[0].sku;
        o.title = o.items[0].title;
        o.due_at = *due;
        auto started = p.find("in_process_at");
        // Unlike the shipment date, this time may be absent or unreadable; the order then counts
        // as created at the start of the run.
        auto created = started != p.end() && started->is_string() ? time_field(p, "in_process_at") : std::nullopt;
        o.created_at = created ? *created : now;
        // Only the statuses named here close a posting. Any other, including one this code does
        // not know, leaves it as open work, so an unfamiliar status cannot make an order disappear
        // from the queue.
        if (*status == "cancelled" || *status == "not_accepted") gone.push_back({o.external_id, "cancelled", "status=" + *status});
        else if (*status == "delivering" || *status == "delivered" || *status == "driver_pickup" || *status == "sent_by_seller")
          gone.push_back({o.external_id, "handed_over", "status=" + *status});
        else out.push_back(std::move(o));
      }
      // The sink is called at most once per page for each kind, and never with an empty batch.
      if (!out.empty()) sink.open(out);
      if (!gone.empty()) sink.withdrawn(gone);
      // Moves on by what was received, withdrawn postings included, since the offset counts
      // entries of the marketplace's list and not the orders kept.
      offset += static_cast<int64_t>(postings->size());
      // Either a short page or reaching the reported count ends the run. With pages of 1000 and a
      // count of 2500, the third page brings 500 and is the last; with a count of 2000, the second
      // page is full but offset 2000 meets the count, which saves an empty third request.
      if (postings->size() < static_cast<size_t>(lim.page_size) || offset >= count->get<int64_t>()) return std::nullopt;
    }
    // Reached when the allowed pages were used up and the count still promised more, by default
    // after 20 pages of 1000. The orders of those pages have already gone to the sink.
    return Failure{"PAGINATION_LIMIT", "more than " + std::to_string(lim.max_pages) + " pages", std::nullopt};
  }

  // An empty out without a failure is the interface's way of saying that there is no label for the
  // order, so callers need no special case here.
  std::optional<Failure> sticker(const Credentials&, const std::string&, const std::string&, const FetchLimits&,
                                 std::optional<Sticker>& out) const override {
    out.reset();  // this service offers Wildberries stickers only
    return std::nullopt;
  }

 private:
  Endpoint e_;
};

}  // namespace

std::unique_ptr<Marketplace> ozon(Endpoint e) { return std::make_unique<Ozon>(std::move(e)); }

}  // namespace ilvara::server::peers
