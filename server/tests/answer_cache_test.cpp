// Kept answers: found only at the version they were made at, never older ones over newer, and bounded in bytes
// and per company, the least recently used going first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/answer_cache.h"

namespace ilvara::server::http {
namespace {

AnswerCache::Body text(size_t n, char c = 'x') { return std::make_shared<const std::string>(n, c); }

TEST(AnswerCache, AnAnswerIsFoundOnlyAtItsVersion) {
  AnswerCache cache;
  cache.keep("a", 5, "orders", text(10, '5'));
  EXPECT_EQ(*cache.find("a", 5, "orders"), std::string(10, '5'));
  size_t last_size = 99;
  EXPECT_EQ(cache.find("a", 6, "orders", &last_size), nullptr);
  EXPECT_EQ(last_size, 10u);  // the room the next answer will likely need
  EXPECT_EQ(cache.find("a", 4, "orders"), nullptr);
  EXPECT_EQ(cache.find("a", 4, "page", &last_size), nullptr);
  EXPECT_EQ(last_size, 0u);
  EXPECT_EQ(cache.find("a", 5, "page"), nullptr);
  EXPECT_EQ(cache.find("b", 5, "orders"), nullptr);

  // A slower request that read an earlier snapshot does not put its answer over the newer one.
  cache.keep("a", 4, "orders", text(10, '4'));
  EXPECT_EQ(*cache.find("a", 5, "orders"), std::string(10, '5'));
  EXPECT_EQ(cache.find("a", 4, "orders"), nullptr);
  // A newer version drops every older answer of the company, whatever its key.
  cache.keep("a", 5, "page", text(10, 'p'));
  cache.keep("a", 7, "orders", text(10, '7'));
  EXPECT_EQ(cache.find("a", 7, "page"), nullptr);
  EXPECT_EQ(cache.find("a", 5, "page"), nullptr);
  EXPECT_EQ(*cache.find("a", 7, "orders"), std::string(10, '7'));
  // The same key again replaces the answer and counts its bytes once.
  cache.keep("a", 7, "orders", text(20, '8'));
  EXPECT_EQ(*cache.find("a", 7, "orders"), std::string(20, '8'));
  EXPECT_EQ(cache.bytes(), 20u + 6u);
}

TEST(AnswerCache, BytesAndAnswersPerCompanyAreBounded) {
  AnswerCache cache(1000, 2);
  for (const char* company : {"a", "b", "c", "d"}) cache.keep(company, 1, "orders", text(240));
  EXPECT_EQ(cache.bytes(), 4u * 246u);
  ASSERT_NE(cache.find("a", 1, "orders"), nullptr);  // "b" is now the least recently used
  cache.keep("e", 1, "orders", text(240));
  EXPECT_EQ(cache.find("b", 1, "orders"), nullptr);
  for (const char* company : {"a", "c", "d", "e"}) EXPECT_NE(cache.find(company, 1, "orders"), nullptr) << company;
  EXPECT_EQ(cache.bytes(), 4u * 246u);

  // A third answer of one company drops its least recently used one.
  cache.keep("a", 1, "page1", text(1));
  ASSERT_NE(cache.find("a", 1, "orders"), nullptr);
  cache.keep("a", 1, "page2", text(1));
  EXPECT_EQ(cache.find("a", 1, "page1"), nullptr);
  EXPECT_NE(cache.find("a", 1, "orders"), nullptr);
  EXPECT_NE(cache.find("a", 1, "page2"), nullptr);

  // One company alone over the bound: its older answers go, the one just kept stays.
  {
    AnswerCache one(1000, 16);
    for (int i = 0; i < 5; ++i) one.keep("a", 1, "page" + std::to_string(i), text(240));
    EXPECT_LE(one.bytes(), 1000u);
    EXPECT_EQ(one.find("a", 1, "page0"), nullptr);
    EXPECT_NE(one.find("a", 1, "page4"), nullptr);
  }

  // An answer larger than a quarter of the bound is not kept, and drops nothing.
  cache.keep("f", 1, "orders", text(251));
  EXPECT_EQ(cache.find("f", 1, "orders"), nullptr);
  EXPECT_NE(cache.find("c", 1, "orders"), nullptr);
  EXPECT_LE(cache.bytes(), 1000u);
}

}  // namespace
}  // namespace ilvara::server::http
