// Sign-ins in flight while the account changes, and who may hold a session at all: a sign-in whose (slow)
// password check overlaps a password reset, the second factor switched on or a removal followed by a restore
// never leaves a session that works afterwards; an account without a second factor is not made a platform
// administrator; a suspended account gets no reset letter and its reset token does nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "areas/admin_platform.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using Clock = std::chrono::steady_clock;

class InFlightSignIn : public SharedServerTest<InFlightSignIn> {};

// The account change that lands while the sign-in checks the password, and what it takes to make it.
struct Change {
  const char* what;
  // Run before the sign-in starts (slow preparations); returns the change itself.
  std::function<std::function<void()>(Server&, Account& owner, Account& member)> prepare;
  // The change starts this long before the sign-in (as a fraction of one password check): it takes a password
  // hash of its own first, and must commit while the sign-in still checks.
  double lead = 0;
  // The change to undo after the sign-in answered (a restore), if any.
  std::function<void(Server&, Account& owner, Account& member)> after;
};

TEST_F(InFlightSignIn, NoSessionOutlivesAChangeThatCameDuringItsPasswordCheck) {
  Account owner = register_company(s());
  const auto t0 = Clock::now();
  login(s(), owner.email, owner.password);
  const auto check = Clock::now() - t0;  // one sign-in: mostly its password check
  const Change changes[] = {
      {"password reset",
       [](Server& s, Account&, Account& m) -> std::function<void()> {
         EXPECT_EQ(s.call("POST", "/auth/password/forgot", Json{{"email", m.email}}).status, 200);
         const std::string token = *letter_token(s, "password-reset", m.email);
         return [&s, token] {
           Reply r = s.call("POST", "/auth/password/reset", Json{{"token", token}, {"password", "another password 2"}});
           EXPECT_EQ(r.status, 200) << r.body;
         };
       },
       0.5, nullptr},
      {"second factor switched on",
       [](Server& s, Account&, Account& m) -> std::function<void()> {
         Reply setup = s.call("POST", "/auth/mfa/setup", Json{{"password", m.password}}, m.token);
         EXPECT_EQ(setup.status, 200) << setup.body;
         const std::string secret = setup.json["secret"];
         return [&s, &m, secret] {
           Reply r = s.call("POST", "/auth/mfa/enable", Json{{"code", totp_now(secret)}}, m.token);
           EXPECT_EQ(r.status, 200) << r.body;
         };
       },
       -0.4, nullptr},
      {"removal, then restore",
       [](Server& s, Account& o, Account& m) -> std::function<void()> {
         return [&s, &o, &m] { EXPECT_EQ(s.call("DELETE", "/members/" + m.user_id, std::nullopt, o.token).status, 200); };
       },
       -0.4,
       [](Server& s, Account& o, Account& m) {
         EXPECT_EQ(s.call("POST", "/members/" + m.user_id + "/restore", std::nullopt, o.token).status, 200);
       }},
  };
  for (const Change& c : changes) {
    for (double shift : {-0.15, 0.0, 0.15}) {
      SCOPED_TRACE(std::string(c.what) + ", shifted by " + std::to_string(shift));
      Account member = add_member(s(), owner, "worker");
      auto change = c.prepare(s(), owner, member);
      const auto lead = std::chrono::duration_cast<Clock::duration>(check * (c.lead + shift));
      std::future<void> changed;
      std::future<Reply> signed_in;
      auto sign_in = [&] {
        return std::async(std::launch::async, [&] {
          return s().call("POST", "/auth/login", Json{{"email", member.email}, {"password", member.password}});
        });
      };
      if (lead > Clock::duration::zero()) {
        changed = std::async(std::launch::async, change);
        std::this_thread::sleep_for(lead);
        signed_in = sign_in();
      } else {
        signed_in = sign_in();
        std::this_thread::sleep_for(-lead);
        changed = std::async(std::launch::async, change);
      }
      changed.get();
      Reply r = signed_in.get();
      if (c.after) c.after(s(), owner, member);
      if (r.status != 200) continue;  // refused: nothing to outlive the change
      Reply me = s().call("GET", "/me", std::nullopt, r.json["token"].get<std::string>());
      EXPECT_EQ(me.status, 401) << "a session opened with what the change replaced still works";
    }
  }
}

TEST(PlatformAdmin, AnAccountWithoutASecondFactorIsNotMadeAnAdministrator) {
  Server first;
  Account a = register_company(first, "Платформа");
  first.stop();
  ilvara::test::PilotExit run = ilvara::test::run_pilot_to_exit(
      ILVARA_SERVER_BINARY, {"--port", "0", "--data-dir", first.data_dir(), "--platform-admin", a.email});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("the account has no two-factor sign-in"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("listening on"), std::string::npos) << run.output;
}

TEST(Suspension, ASuspendedAccountGetsNoResetLetterAndItsTokenDoesNothing) {
  Platform p;
  Server& s = p.s();
  Account target = register_company(s, "Север");
  // A letter asked for before the suspension: its token must not work after it.
  ASSERT_EQ(s.call("POST", "/auth/password/forgot", Json{{"email", target.email}}).status, 200);
  const std::string early = *letter_token(s, "password-reset", target.email);
  ASSERT_EQ(s.call("POST", "/admin/users/" + target.user_id + "/suspend", Json{{"reason", "Проверка обращения"}},
                   p.admin.token)
                .status,
            200);
  const int letters = letter_count(s);
  EXPECT_EQ(s.call("POST", "/auth/password/forgot", Json{{"email", target.email}}).status, 200);
  EXPECT_EQ(letter_count(s), letters) << "a letter to a suspended account";
  expect_error(s.call("POST", "/auth/password/reset", Json{{"token", early}, {"password", "another password 2"}}),
               400, "invalid_token");
  expect_error(s.call("POST", "/auth/login", Json{{"email", target.email}, {"password", target.password}}), 403,
               "account_suspended");
}

}  // namespace
}  // namespace ilvara::server::test
