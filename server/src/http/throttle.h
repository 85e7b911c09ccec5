// Rate limits: sliding-window counters kept in memory (they start empty at every start of the service).
// Over the limit a request is refused with 429 rate_limited and Retry-After.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ilvara::server::http {

class Throttle;

// Failures of one key that count against its limit; see Throttle::failures.
class FailureCount {
 public:
  void failed();  // counts one failure
  void clear();   // a success forgives the earlier failures

 private:
  friend class Throttle;
  FailureCount(Throttle& t, std::string key) : t_(t), key_(std::move(key)) {}
  Throttle& t_;
  std::string key_;
};

class Throttle {
 public:
  // Counts this request: refused with 429 once `limit` requests were counted in the window.
  void take(const std::string& key, size_t limit, int64_t window_ms);
  // The same, but an answer the caller gives silently: false (and nothing counted) when over the limit.
  bool try_take(const std::string& key, size_t limit, int64_t window_ms);
  // Refused with 429 while `limit` failures are in the window; the caller counts its failures on the result.
  FailureCount failures(const std::string& key, size_t limit, int64_t window_ms);
  void clear(const std::string& key);

 private:
  friend class FailureCount;
  size_t count(std::deque<int64_t>& q, int64_t now, int64_t window_ms);
  void record(const std::string& key);
  void push(std::deque<int64_t>& q, int64_t now);  // mu_ held
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> hits_;
};

}  // namespace ilvara::server::http
