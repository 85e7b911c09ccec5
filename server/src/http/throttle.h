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

// One attempt against a failure limit (see Throttle::failures). It is counted when it starts, before the slow
// check, so a burst of parallel attempts cannot check more than the limit; when it ends without failed() or
// clear() (the check passed, or the request stopped for another reason) it is taken back.
class FailureCount {
 public:
  FailureCount(FailureCount&& other) noexcept;
  FailureCount(const FailureCount&) = delete;
  FailureCount& operator=(const FailureCount&) = delete;
  FailureCount& operator=(FailureCount&&) = delete;
  ~FailureCount();

  void failed();  // the attempt failed: it stays counted
  void clear();   // a success forgives the earlier failures of the key

 private:
  friend class Throttle;
  FailureCount(Throttle& t, std::string key, int64_t at) : t_(&t), key_(std::move(key)), at_(at) {}
  Throttle* t_;          // null once moved from
  bool pending_ = true;  // counted, neither failed nor cleared yet
  std::string key_;
  int64_t at_;
};

class Throttle {
 public:
  // Counts this request: refused with 429 once `limit` requests were counted in the window.
  void take(const std::string& key, size_t limit, int64_t window_ms);
  // The same, but an answer the caller gives silently: false (and nothing counted) when over the limit.
  bool try_take(const std::string& key, size_t limit, int64_t window_ms);
  // Starts an attempt: refused with 429 while `limit` failures and attempts in progress are in the window.
  FailureCount failures(const std::string& key, size_t limit, int64_t window_ms);
  void clear(const std::string& key);

 private:
  friend class FailureCount;
  size_t count(std::deque<int64_t>& q, int64_t now, int64_t window_ms);
  void take_back(const std::string& key, int64_t at);
  void push(std::deque<int64_t>& q, int64_t now);  // mu_ held
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<int64_t>> hits_;
};

}  // namespace ilvara::server::http
