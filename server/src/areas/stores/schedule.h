// When a store is synchronised again: every kSyncIntervalMs after a success; after failures in a row with a
// growing pause (1, 2, 4 … minutes, at most an hour), never sooner than a marketplace's own retry time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ilvara::server::stores {

inline constexpr int64_t kSyncIntervalMs = 15 * 60 * 1000;
inline constexpr int64_t kMaxRetryDelayMs = 60 * 60 * 1000;
// A whole synchronisation stops with DEADLINE after this long.
inline constexpr int64_t kSyncDeadlineMs = 45 * 1000;

inline int64_t retry_delay_ms(int64_t failures_in_a_row, std::optional<int64_t> retry_after_seconds) {
  const int64_t shift = std::clamp<int64_t>(failures_in_a_row - 1, 0, 6);
  int64_t delay = std::min<int64_t>((int64_t{60 * 1000}) << shift, kMaxRetryDelayMs);
  if (retry_after_seconds) delay = std::max(delay, std::min<int64_t>(*retry_after_seconds, 24 * 3600) * 1000);
  return delay;
}

}  // namespace ilvara::server::stores
