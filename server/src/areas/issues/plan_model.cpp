/*
 * Works in milliseconds without stored state: the minutes per order from the history or the given
 * number feed both the moment a worker is free and the greedy hand-out of orders.
 */
#include "areas/issues/plan_model.h"

#include <algorithm>
#include <cmath>

namespace ilvara::server::issues {

Duration minutes_per_order(std::optional<int> given, const std::vector<int64_t>& picking_ms) {
  std::vector<int64_t> ok;
  for (int64_t d : picking_ms)
    if (d >= kShortestPicking && d <= kLongestPicking) ok.push_back(d);
  const auto count = static_cast<int64_t>(ok.size());
  // The count is taken first, so a manual figure still reports how many usable measurements exist.
  if (given) return {static_cast<double>(*given), "manual", count};
  if (ok.size() < kMinHistory) return {kAssumedMinutes, "assumption", count};
  std::sort(ok.begin(), ok.end());
  const size_t n = ok.size();
  double median_ms = n % 2 ? static_cast<double>(ok[n / 2]) : (static_cast<double>(ok[n / 2 - 1]) + ok[n / 2]) / 2;
  // Dividing by 6000 gives tenths of a minute: a median of 450000 ms is 75 tenths, so 7.5.
  return {std::round(median_ms / 6000.0) / 10.0, "history", count};
}

int64_t free_at(const std::vector<std::optional<int64_t>>& open_picking_starts, double minutes, int64_t now) {
  const double per_order = minutes * 60000.0;
  double busy = 0;
  // At 10 minutes per order, one started 4 minutes ago adds 6; an overrun adds 0, not a negative.
  for (const auto& start : open_picking_starts)
    busy += start ? std::max(0.0, per_order - static_cast<double>(now - *start)) : per_order;
  return now + static_cast<int64_t>(std::llround(busy));
}

std::vector<Placement> place(const std::vector<int64_t>& deadlines, std::vector<int64_t> worker_free_at,
                             double minutes) {
  const auto per_order = static_cast<int64_t>(std::llround(minutes * 60000.0));
  std::vector<Placement> out;
  for (int64_t due : deadlines) {
    Placement p;
    if (!worker_free_at.empty()) {
      // With workers free at 0 and 5 min and 10 min per order, three orders go to 0, 1, 0.
      auto first = std::min_element(worker_free_at.begin(), worker_free_at.end());
      p.worker = static_cast<int>(first - worker_free_at.begin());
      p.projected_at = *first + per_order;
      p.at_risk = p.projected_at > due;
      *first = p.projected_at;
    }
    out.push_back(p);
  }
  return out;
}

}  // namespace ilvara::server::issues
