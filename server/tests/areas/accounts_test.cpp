// Accounts over HTTP: registration, sign-in, letters, password and two-factor flows, secrets at rest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/crypto.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using common::base32_decode;
using db::Conn;
using db::Stmt;

// Exercises the account endpoints over HTTP, and looks into the outbox, the database and the data
// directory where a reply cannot show the result. Each test registers a company of its own and
// carries tokens from replies or letters into its next requests. The order of calls within a test
// matters: many steps spend a token, a code or a session that a later step expects to be refused.
// Refusals are checked by status and error code together, because several different refusals share
// a status.
class Accounts : public SharedServerTest<Accounts> {};

TEST_F(Accounts, RegistrationGivesTheOwnerASessionAndAProfile) {
  std::string email = unique_email("Owner");
  // The company name is sent with blanks around it, and the profile read below must show it
  // trimmed.
  Reply r = s().call("POST", "/auth/register",
                     Json{{"email", email}, {"password", "twelve chars"}, {"companyName", "  ООО Ромашка "}});
  ASSERT_EQ(r.status, 201) << r.body;
  std::string token = r.json["token"];
  Reply me = s().call("GET", "/me", std::nullopt, token);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json["role"], "owner");
  std::string lowered = email;
  // std::tolower is undefined for negative values other than EOF, so the char goes through
  // unsigned char first.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(me.json["user"]["email"], lowered);
  EXPECT_EQ(me.json["tenant"]["name"], "ООО Ромашка");
  EXPECT_EQ(me.json["isPlatformAdmin"], false);
  EXPECT_TRUE(me.json["access"]["serverTime"].is_string());
  EXPECT_EQ(me.json["user"]["id"], r.json["user"]["id"]);
  // The same address cannot register again, in any letter case.
  for (auto& c : email) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_error(s().call("POST", "/auth/register",
                        Json{{"email", email}, {"password", "twelve chars"}, {"companyName", "Другая"}}),
               409, "email_taken");
}

TEST_F(Accounts, WrongCredentialsAreOneAnswerAndAreRateLimited) {
  Account a = register_company(s());
  expect_error(s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", "wrong password"}}), 401,
               "invalid_credentials");
  // An unknown address must get the same status and code as a wrong password, so the answer does
  // not reveal which addresses have accounts.
  Reply unknown = s().call("POST", "/auth/login", Json{{"email", unique_email("nobody")}, {"password", "x"}});
  expect_error(unknown, 401, "invalid_credentials");
  // The wrong password above and these nine make ten failures for a.email. The attempt with the
  // unknown address used another address and is not one of them.
  for (int i = 0; i < 9; ++i) s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", "wrong"}});
  // Ten failures: the account is locked for a while even for the right password.
  Reply locked = s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", a.password}});
  expect_error(locked, 429, "rate_limited");
  EXPECT_NE(locked.headers.find("Retry-After"), locked.headers.end());
}

TEST_F(Accounts, PasswordResetFromTheOutboxLetterEndsEverySession) {
  Account a = register_company(s());
  std::string second = login(s(), a.email, a.password);
  // Counted after registration and sign-in, so a letter written by those steps is already included
  // and only the request for the unknown address could change the number.
  int before = letter_count(s());
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", unique_email("nobody")}}).status, 200);
  EXPECT_EQ(letter_count(s()), before);  // no letter, same answer
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", a.email}}).status, 200);
  auto token = letter_token(s(), "password-reset", a.email);
  // This has to stop the test on failure: the token is dereferenced from here on, which is
  // undefined for an empty optional.
  ASSERT_TRUE(token.has_value());
  EXPECT_GE(token->size(), 16u);

  // A password that is refused must not spend the token, since the same token succeeds two calls
  // further down.
  expect_error(s().call("POST", "/auth/password/reset", Json{{"token", *token}, {"password", "short"}}), 400,
               "invalid_input");
  // The password here is one the next call accepts, so the refusal can only be about the token.
  expect_error(s().call("POST", "/auth/password/reset",
                        Json{{"token", std::string(43, 'A')}, {"password", "a brand new password"}}),
               400, "invalid_token");
  ASSERT_EQ(s().call("POST", "/auth/password/reset", Json{{"token", *token}, {"password", "a brand new password"}}).status,
            200);
  // Both the session from registration and the one from the later sign-in must be gone.
  for (const auto& t : {a.token, second}) expect_error(s().call("GET", "/me", std::nullopt, t), 401, "unauthorized");
  // The successful reset spent the token, so even an acceptable password is refused now.
  expect_error(s().call("POST", "/auth/password/reset", Json{{"token", *token}, {"password", "another new password"}}),
               400, "invalid_token");
  expect_error(s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", a.password}}), 401,
               "invalid_credentials");
  EXPECT_FALSE(login(s(), a.email, "a brand new password").empty());
}

TEST_F(Accounts, LetterTokensExpireAndOnlyTheNewestWorks) {
  Account a = register_company(s());
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", a.email}}).status, 200);
  auto first = letter_token(s(), "password-reset", a.email);
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", a.email}}).status, 200);
  auto second = letter_token(s(), "password-reset", a.email);
  ASSERT_TRUE(first && second);
  // With equal tokens the refusal below could not tell a replaced token from the current one.
  ASSERT_NE(*first, *second);
  // The first token is neither used nor expired here; the second request alone made it invalid.
  expect_error(s().call("POST", "/auth/password/reset", Json{{"token", *first}, {"password", "new password 1234"}}), 400,
               "invalid_token");
  {
    // Thirty minutes later, as far as the service is concerned.
    Conn c(s().data_dir() + "/ilvara.db");
    // Zero puts the expiry in the past without any waiting. There is no filter by account, so all
    // reset tokens in the shared database expire; a test that needs one must request its own, as
    // the tests here do. The enclosing block closes the statement and the connection before the
    // server is called again.
    Stmt q(c.raw(), "UPDATE mail_tokens SET expires_at = 0 WHERE purpose = 'reset'");
    q.run();
  }
  expect_error(s().call("POST", "/auth/password/reset", Json{{"token", *second}, {"password", "new password 1234"}}),
               400, "invalid_token");
  // The old password still signs in, so neither refused reset changed anything.
  EXPECT_FALSE(login(s(), a.email, a.password).empty());
}

TEST_F(Accounts, TheLetterHoldsTheLinkFragmentAndTheBareToken) {
  Account a = register_company(s());
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", a.email}}).status, 200);
  auto token = letter_token(s(), "password-reset", a.email);
  ASSERT_TRUE(token);
  std::string text;
  // The outbox is shared with the other tests, so the letter is recognised by its token rather
  // than by its position. If no file holds the token, text stays empty and the expectations below
  // fail.
  for (const auto& e : std::filesystem::directory_iterator(s().outbox())) {
    std::ifstream in(e.path());
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(*token) != std::string::npos) text = content;
  }
  EXPECT_NE(text.find("#authAction=reset&authToken=" + *token), std::string::npos);
  // The newlines at both ends demand a whole line: the App-Link line, the plain link and the token
  // by itself must each stand alone, not merely occur somewhere in the text.
  EXPECT_NE(text.find("\nApp-Link: ilvara://localhost/#authAction=reset&authToken=" + *token + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nilvara://localhost/#authAction=reset&authToken=" + *token + "\n"), std::string::npos);
  EXPECT_NE(text.find("\n" + *token + "\n"), std::string::npos);
}

TEST_F(Accounts, AddressConfirmationFromTheLetter) {
  Account a = register_company(s());
  Reply sec = s().call("GET", "/auth/security", std::nullopt, a.token);
  ASSERT_EQ(sec.status, 200);
  EXPECT_EQ(sec.json["emailVerified"], false);
  EXPECT_EQ(sec.json["mailDelivery"], "local");
  // The body is empty, so the session token alone tells whose address is to be confirmed.
  ASSERT_EQ(s().call("POST", "/auth/verification/request", Json::object(), a.token).status, 200);
  auto token = letter_token(s(), "email-verification", a.email);
  ASSERT_TRUE(token);
  expect_error(s().call("POST", "/auth/verification/confirm", Json{{"token", "short"}}), 400, "invalid_token");
  // No session token is sent: the token from the letter is enough to find the account.
  ASSERT_EQ(s().call("POST", "/auth/verification/confirm", Json{{"token", *token}}).status, 200);
  EXPECT_EQ(s().call("GET", "/auth/security", std::nullopt, a.token).json["emailVerified"], true);
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, a.token).json["user"]["emailVerified"], true);
  // The token works once, and repeating it is an error even though the address is already
  // confirmed.
  expect_error(s().call("POST", "/auth/verification/confirm", Json{{"token", *token}}), 400, "invalid_token");
}

TEST_F(Accounts, PasswordChangeNeedsTheCurrentPasswordAndReplacesTheSessions) {
  Account a = register_company(s());
  std::string other = login(s(), a.email, a.password);
  // A valid session is not enough; without the current password the change is refused.
  expect_error(s().call("POST", "/auth/password/change",
                        Json{{"currentPassword", "wrong"}, {"password", "new password 12"}}, a.token),
               400, "invalid_password");
  Reply r = s().call("POST", "/auth/password/change",
                     Json{{"currentPassword", a.password}, {"password", "new password 12"}}, a.token);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string fresh = r.json["token"];
  // The session that made the change ends too, so a client has to go on with the token from the
  // reply.
  for (const auto& t : {a.token, other}) expect_error(s().call("GET", "/me", std::nullopt, t), 401, "unauthorized");
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, fresh).status, 200);
  EXPECT_FALSE(login(s(), a.email, "new password 12").empty());
}

TEST_F(Accounts, TwoFactorSignInWithReplayRefusalAndRecoveryCodes) {
  Account a = register_company(s());
  expect_error(s().call("POST", "/auth/mfa/setup", Json{{"password", "wrong"}}, a.token), 400, "invalid_password");
  // The setup refused above must have left no secret behind. With a setup pending, a wrong code
  // gives 400 mfa_invalid, as seen below, and not this 409.
  expect_error(s().call("POST", "/auth/mfa/enable", Json{{"code", "123456"}}, a.token), 409, "mfa_setup_required");
  Reply setup = s().call("POST", "/auth/mfa/setup", Json{{"password", a.password}}, a.token);
  ASSERT_EQ(setup.status, 200) << setup.body;
  std::string secret = setup.json["secret"];
  EXPECT_EQ(secret.size(), 32u);  // 160 bits in base32
  // Picks a second value when the current code happens to be all zeros, so the current code is
  // never sent as the wrong one.
  std::string wrong = totp_now(secret) == "000000" ? "111111" : "000000";
  expect_error(s().call("POST", "/auth/mfa/enable", Json{{"code", wrong}}, a.token), 400, "mfa_invalid");
  // Kept in a variable because the replay check below must send this very code, while a later
  // totp_now could already give the next one.
  const std::string enabling_code = totp_now(secret);
  Reply enable = s().call("POST", "/auth/mfa/enable", Json{{"code", enabling_code}}, a.token);
  ASSERT_EQ(enable.status, 200) << enable.body;
  std::vector<std::string> recovery = enable.json["recoveryCodes"];
  EXPECT_EQ(recovery.size(), 10u);
  std::string token = enable.json["token"];
  // Enabling replaces the session, and the rest of the test uses the token from its reply.
  expect_error(s().call("GET", "/me", std::nullopt, a.token), 401, "unauthorized");
  Reply sec = s().call("GET", "/auth/security", std::nullopt, token);
  EXPECT_EQ(sec.json["mfaEnabled"], true);
  EXPECT_EQ(sec.json["recoveryCodesRemaining"], 10);

  Json creds = {{"email", a.email}, {"password", a.password}};
  // A right password without a code has its own error, distinct from the one for a wrong code, so
  // a client can tell that it should ask for a code.
  expect_error(s().call("POST", "/auth/login", creds), 401, "mfa_required");
  Json with_code = creds;
  with_code["code"] = wrong;
  expect_error(s().call("POST", "/auth/login", with_code), 401, "mfa_invalid");
  // The code of the step that enabling used is spent; the next step's code (within the drift window) works once.
  with_code["code"] = enabling_code;
  expect_error(s().call("POST", "/auth/login", with_code), 401, "mfa_invalid");
  // The blanks around the code must be ignored.
  with_code["code"] = " " + totp_now(secret, 1) + " ";
  ASSERT_EQ(s().call("POST", "/auth/login", with_code).status, 200);
  expect_error(s().call("POST", "/auth/login", with_code), 401, "mfa_invalid");

  // A recovery code replaces one code, once, in any case and grouping.
  std::string rc = recovery[3];
  std::string shouted = rc;
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case spelling is used first and the issued one second, so the refusal of the second
  // shows that both count as the same code.
  with_code["code"] = shouted;
  ASSERT_EQ(s().call("POST", "/auth/login", with_code).status, 200);
  with_code["code"] = rc;
  expect_error(s().call("POST", "/auth/login", with_code), 401, "mfa_invalid");
  // Ten codes less the one spent; the refused repeat takes nothing off.
  EXPECT_EQ(s().call("GET", "/auth/security", std::nullopt, token).json["recoveryCodesRemaining"], 9);

  // A reset with two-factor sign-in on needs a code as well.
  ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", a.email}}).status, 200);
  auto reset = letter_token(s(), "password-reset", a.email);
  ASSERT_TRUE(reset);
  // Asking for the code must not spend the letter's token, because the next request succeeds with
  // it.
  expect_error(s().call("POST", "/auth/password/reset", Json{{"token", *reset}, {"password", "reset password 12"}}),
               401, "mfa_required");
  ASSERT_EQ(s().call("POST", "/auth/password/reset",
                     Json{{"token", *reset}, {"password", "reset password 12"}, {"code", recovery[5]}})
                .status,
            200);
  // Signs in by a direct call because a code has to be sent along. A reply object without a token
  // gives an empty string, which the assertion below reports.
  std::string t2 = [&] {
    Reply r = s().call("POST", "/auth/login",
                       Json{{"email", a.email}, {"password", "reset password 12"}, {"code", recovery[6]}});
    return r.json.value("token", "");
  }();
  ASSERT_FALSE(t2.empty());

  // Disabling needs the password and a code, and returns a new session.
  expect_error(s().call("POST", "/auth/mfa/disable", Json{{"password", "reset password 12"}, {"code", recovery[6]}}, t2),
               400, "mfa_invalid");
  // Code 6 was spent by the sign-in above, hence the refusal just before; code 7 is still unused.
  Reply off = s().call("POST", "/auth/mfa/disable", Json{{"password", "reset password 12"}, {"code", recovery[7]}}, t2);
  ASSERT_EQ(off.status, 200) << off.body;
  expect_error(s().call("GET", "/me", std::nullopt, t2), 401, "unauthorized");
  EXPECT_EQ(s().call("GET", "/auth/security", std::nullopt, off.json["token"].get<std::string>()).json["mfaEnabled"], false);
  // This sign-in sends no code, which shows that the second factor is really off.
  EXPECT_FALSE(login(s(), a.email, "reset password 12").empty());
}

TEST_F(Accounts, SecretsAtRestAreNotInTheClear) {
  Account a = register_company(s());
  Reply setup = s().call("POST", "/auth/mfa/setup", Json{{"password", a.password}}, a.token);
  std::string secret = setup.json["secret"];
  Reply enable = s().call("POST", "/auth/mfa/enable", Json{{"code", totp_now(secret)}}, a.token);
  ASSERT_EQ(enable.status, 200);
  std::string token = enable.json["token"];
  // Nothing of the secret, the password, the session token or a recovery code is in the database files.
  std::string all;
  // SQLite's recent commits may still be only in the write-ahead log, so the main file alone would
  // not prove enough.
  for (const char* f : {"/ilvara.db", "/ilvara.db-wal"}) {
    std::ifstream in(s().data_dir() + f, std::ios::binary);
    all.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A file that cannot be opened adds no characters, and on empty text the searches below would
  // pass without proving anything.
  ASSERT_FALSE(all.empty());
  // The secret is searched for both as base32 text and as the raw bytes it decodes to.
  auto key = base32_decode(secret);
  std::vector<std::string> needles = {a.password, token, secret, *key};
  for (const auto& rc : enable.json["recoveryCodes"]) needles.push_back(rc.get<std::string>());
  for (const auto& n : needles) EXPECT_EQ(all.find(n), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((s().data_dir() + "/secret.key").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ilvara::server::test
