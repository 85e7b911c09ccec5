/*
 * Keeps answer texts in two nested orders of use: the companies, and the answers within each
 * company. find() and keep() move what they use to the front, and keep() drops from the back until
 * the count per company and the total bytes fit. Both byte counters change together with the
 * lists, under mu_; touch() and drop_answers() rely on their caller holding it.
 */
#include "http/answer_cache.h"

namespace ilvara::server::http {

AnswerCache::AnswerCache(size_t max_bytes, size_t per_company) : max_bytes_(max_bytes), per_company_(per_company) {}

// Splicing moves the node without copying it, so the stored iterator stays valid.
void AnswerCache::touch(Company& c) { use_order_.splice(use_order_.begin(), use_order_, c.in_use_order); }

void AnswerCache::drop_answers(Company& c) {
  bytes_ -= c.bytes;
  c.bytes = 0;
  c.answers.clear();
}

AnswerCache::Body AnswerCache::find(const std::string& company, int64_t version, const std::string& key,
                                    size_t* last_size) {
  if (last_size) *last_size = 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = companies_.find(company);
  if (it == companies_.end()) return nullptr;
  Company& c = it->second;
  for (auto a = c.answers.begin(); a != c.answers.end(); ++a) {
    if (a->first != key) continue;
    // Reported before the version check, so an outdated answer still tells the caller how much
    // room to reserve.
    if (last_size) *last_size = a->second->size();
    if (c.version != version) return nullptr;
    c.answers.splice(c.answers.begin(), c.answers, a);
    touch(c);
    // The shared pointer keeps the text alive for the caller even if the entry is dropped
    // meanwhile.
    return a->second;
  }
  return nullptr;
}

void AnswerCache::keep(const std::string& company, int64_t version, const std::string& key, Body body) {
  if (!body) return;
  const size_t size = body->size() + key.size();
  // With the default bound of 32 MiB, an answer and its key may take up to 8 MiB together.
  if (size > max_bytes_ / 4) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, added] = companies_.try_emplace(company);
  Company& c = it->second;
  if (added) {
    use_order_.push_front(company);
    c.in_use_order = use_order_.begin();
    c.version = version;
  } else if (version < c.version) {
    return;
  } else if (version > c.version) {
    drop_answers(c);
    c.version = version;
  }
  touch(c);
  // An answer already kept under this key is taken out with its bytes first; otherwise it would be
  // counted twice.
  for (auto a = c.answers.begin(); a != c.answers.end(); ++a) {
    if (a->first != key) continue;
    const size_t old = a->second->size() + key.size();
    c.bytes -= old;
    bytes_ -= old;
    c.answers.erase(a);
    break;
  }
  c.answers.emplace_front(key, std::move(body));
  c.bytes += size;
  bytes_ += size;
  auto drop_last = [this, &c] {
    const size_t last = c.answers.back().second->size() + c.answers.back().first.size();
    c.bytes -= last;
    bytes_ -= last;
    c.answers.pop_back();
  };
  while (c.answers.size() > per_company_) drop_last();
  // Over the bound: the companies used least recently go first, then this company's older answers; the answer
  // just kept stays.
  while (bytes_ > max_bytes_) {
    // touch() put this company at the front, so finding it at the back means it is the only one
    // left.
    if (use_order_.back() == company) {
      if (c.answers.size() == 1) break;
      drop_last();
      continue;
    }
    // Looked up before pop_back(), which destroys the name being searched for.
    auto victim = companies_.find(use_order_.back());
    drop_answers(victim->second);
    use_order_.pop_back();
    companies_.erase(victim);
  }
}

size_t AnswerCache::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

}  // namespace ilvara::server::http
