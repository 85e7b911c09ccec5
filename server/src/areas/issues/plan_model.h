// The shift plan's arithmetic, without the database: how long an order takes, who takes which order, and how
// many orders would miss their deadline with the current workers and with one more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ilvara::server::issues {

inline constexpr double kAssumedMinutes = 10;            // when the history is too thin
inline constexpr size_t kMinHistory = 5;                 // measured orders the history estimate needs
inline constexpr int64_t kShortestPicking = 30 * 1000;   // shorter: a status clicked through, not an assembly
inline constexpr int64_t kLongestPicking = 4 * 3600 * 1000;  // longer: an order left in picking

struct Duration {
  double minutes;
  std::string basis;  // "manual", "history" or "assumption"
  int64_t history_count;
};
// The minutes per order: the given number; else the median of the measured assembly times within the bounds
// above, in minutes rounded to 0.1, when there are at least kMinHistory of them; else kAssumedMinutes.
Duration minutes_per_order(std::optional<int> given, const std::vector<int64_t>& picking_ms);

// When a worker is free for new orders: after finishing the open orders already assigned to them, each taking
// the minutes per order (an order in picking only what is left of them since its picking started).
int64_t free_at(const std::vector<std::optional<int64_t>>& open_picking_starts, double minutes, int64_t now);

struct Placement {
  int worker = -1;  // index into the workers' free times; -1 when there is no worker
  int64_t projected_at = 0;
  bool at_risk = true;
};
// The orders (deadlines, nearest first) handed out one by one, each to the worker who is free first (the
// earlier one in the list on a tie); an order is at risk when it would be ready after its deadline. Without
// workers every order is at risk.
std::vector<Placement> place(const std::vector<int64_t>& deadlines, std::vector<int64_t> worker_free_at,
                             double minutes);

}  // namespace ilvara::server::issues
