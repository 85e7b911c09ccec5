// Sign-in limits under parallel bursts: an attempt is counted before the slow check, so no burst gets more
// wrong passwords or codes checked than the limit allows.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support.h"

namespace ilvara::server::test {
namespace {

class Limits : public SharedServerTest<Limits> {};

// Sends `n` requests at once and counts the answers by "status code".
std::map<std::string, int> burst(int n, const std::function<Reply(int)>& send) {
  std::vector<std::string> seen(static_cast<size_t>(n));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      Reply r = send(i);
      seen[static_cast<size_t>(i)] = std::to_string(r.status) + " " + r.error();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  std::map<std::string, int> out;
  for (const auto& s : seen) ++out[s];
  return out;
}

TEST_F(Limits, ParallelBurstsCheckNoMoreThanTheLimit) {
  Account by_password = register_company(s());
  Account by_code = register_company(s());
  Reply setup = s().call("POST", "/auth/mfa/setup", Json{{"password", by_code.password}}, by_code.token);
  ASSERT_EQ(setup.status, 200) << setup.body;
  const std::string secret = setup.json["secret"];
  ASSERT_EQ(s().call("POST", "/auth/mfa/enable", Json{{"code", totp_now(secret)}}, by_code.token).status, 200);
  const std::string wrong_code = totp_now(secret) == "000000" ? "111111" : "000000";

  struct Case {
    const char* what;
    Json body;
    std::string checked;  // the answer of an attempt that was checked
  };
  const Case cases[] = {
      {"wrong passwords", Json{{"email", by_password.email}, {"password", "wrong password"}}, "401 invalid_credentials"},
      {"wrong codes", Json{{"email", by_code.email}, {"password", by_code.password}, {"code", wrong_code}},
       "401 mfa_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto seen = burst(60, [&](int) { return s().call("POST", "/auth/login", c.body); });
    EXPECT_LE(seen[c.checked], 10);
    EXPECT_GE(seen[c.checked], 1);
    EXPECT_EQ(seen[c.checked] + seen["429 rate_limited"], 60);
  }
  // The account stays locked for the right password and code too.
  expect_error(s().call("POST", "/auth/login", Json{{"email", by_password.email}, {"password", by_password.password}}),
               429, "rate_limited");
}

TEST_F(Limits, SuccessfulAttemptsAreNotCountedAsFailures) {
  Account a = register_company(s());
  // Twelve right sign-ins (each counted while it is checked, then taken back) and nine wrong ones: not locked.
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(login(s(), a.email, a.password).empty());
  for (int i = 0; i < 9; ++i)
    expect_error(s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", "wrong password"}}), 401,
                 "invalid_credentials");
  EXPECT_EQ(s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", a.password}}).status, 200);
}

}  // namespace
}  // namespace ilvara::server::test
