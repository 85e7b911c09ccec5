// Answers of a company's read routes kept between requests. Each is kept with the version of the company's data
// it was made from; a route reads that version in the same transaction as it would read the data, and a kept
// answer of the same version is exactly what those reads would give again, so it goes out as it is. The version
// is the route's business (GET /orders reads a counter that SQLite's triggers raise on every write to the
// company's orders and stores); this class only keeps the texts, bounded in bytes, the company used least
// recently dropped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ilvara::server::http {

class AnswerCache {
 public:
  using Body = std::shared_ptr<const std::string>;

  explicit AnswerCache(size_t max_bytes = 32u << 20, size_t per_company = 16);
  AnswerCache(const AnswerCache&) = delete;
  AnswerCache& operator=(const AnswerCache&) = delete;

  // The answer kept under `key` for the company at exactly `version`; null when there is none. `last_size`, when
  // given, gets the size of the answer kept under `key` at any version (0: none), for the next one's room.
  Body find(const std::string& company, int64_t version, const std::string& key, size_t* last_size = nullptr);
  // Keeps an answer made at `version`. A newer version drops the company's older answers; an answer made at an
  // older version than those kept is not kept (a slower request read an earlier snapshot). An answer larger than
  // a quarter of the bound is never kept.
  void keep(const std::string& company, int64_t version, const std::string& key, Body body);

  size_t bytes() const;

 private:
  struct Company {
    int64_t version = 0;
    std::list<std::pair<std::string, Body>> answers;  // most recently used first
    size_t bytes = 0;
    std::list<std::string>::iterator in_use_order;
  };
  void drop_answers(Company& c);
  void touch(Company& c);

  const size_t max_bytes_, per_company_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Company> companies_;
  std::list<std::string> use_order_;  // company ids, most recently used first
  size_t bytes_ = 0;
};

}  // namespace ilvara::server::http
