/*
 * Keeps in `hits_`, per key, a queue of recent request times in order of arrival, and refuses a
 * request once the queue holds the limit. Callers either count for good through take and try_take,
 * or open an attempt with failures and settle it through the returned FailureCount. One mutex
 * covers check and count together; clear and take_back lock it themselves, so neither may be
 * called with it held.
 */
#include "http/throttle.h"

#include "common/time.h"
#include "http/errors.h"

namespace ilvara::server::http {

namespace {
// The longest window in use: a sweep for memory keeps everything that some limit may still count.
constexpr int64_t kLongestWindow = 60 * 60 * 1000;

[[noreturn]] void refuse() { fail(429, "rate_limited", "Слишком много попыток. Повторите через 15 минут."); }

// A hit exactly one window old no longer counts: with now 5000 and window 1000, 4000 goes and 4001
// stays.
void prune(std::deque<int64_t>& q, int64_t now, int64_t window) {
  while (!q.empty() && q.front() <= now - window) q.pop_front();
}
}  // namespace

size_t Throttle::count(std::deque<int64_t>& q, int64_t now, int64_t window_ms) {
  // Hits outside this window are dropped for good, so limits with different windows must not share
  // a key.
  prune(q, now, window_ms);
  return q.size();
}

void Throttle::take_back(const std::string& key, int64_t at) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = hits_.find(key);
  if (it == hits_.end()) return;
  auto& q = it->second;
  for (auto hit = q.rbegin(); hit != q.rend(); ++hit) {
    if (*hit == at) {
      // A reverse iterator's base() is one element further on; stepping first makes erase remove
      // the match itself.
      q.erase(std::next(hit).base());
      break;
    }
  }
  if (q.empty()) hits_.erase(it);
}

void Throttle::push(std::deque<int64_t>& q, int64_t now) {
  prune(q, now, kLongestWindow);
  q.push_back(now);
  if (hits_.size() > 100000) {  // keep memory bounded under a flood of distinct keys
    for (auto it = hits_.begin(); it != hits_.end();) {
      prune(it->second, now, kLongestWindow);
      it = it->second.empty() ? hits_.erase(it) : std::next(it);
    }
  }
}

bool Throttle::try_take(const std::string& key, size_t limit, int64_t window_ms) {
  std::lock_guard<std::mutex> lock(mu_);  // checked and counted at once: parallel requests cannot both slip in
  int64_t now = common::now_ms();
  auto& q = hits_[key];
  if (count(q, now, window_ms) >= limit) return false;
  push(q, now);
  return true;
}

void Throttle::take(const std::string& key, size_t limit, int64_t window_ms) {
  if (!try_take(key, limit, window_ms)) refuse();
}

FailureCount Throttle::failures(const std::string& key, size_t limit, int64_t window_ms) {
  std::lock_guard<std::mutex> lock(mu_);  // checked and counted at once, like try_take
  int64_t now = common::now_ms();
  auto& q = hits_[key];
  if (count(q, now, window_ms) >= limit) refuse();
  push(q, now);
  return FailureCount(*this, key, now);
}

void Throttle::clear(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  hits_.erase(key);
}

FailureCount::FailureCount(FailureCount&& other) noexcept
    : t_(other.t_), pending_(other.pending_), key_(std::move(other.key_)), at_(other.at_) {
  // Only the new object may take the hit back.
  other.t_ = nullptr;
}

FailureCount::~FailureCount() {
  if (t_ && pending_) t_->take_back(key_, at_);
}

void FailureCount::failed() { pending_ = false; }

void FailureCount::clear() {
  pending_ = false;
  if (t_) t_->clear(key_);
}

}  // namespace ilvara::server::http
