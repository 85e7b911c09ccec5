// Letters for every valid address: long ones, ones that differ only in characters a file name cannot keep, and
// an outbox that cannot be written (the change is then not committed).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "support.h"

namespace ilvara::server::test {
namespace {

namespace fs = std::filesystem;

class Letters : public SharedServerTest<Letters> {};

Reply register_as(Server& s, const std::string& email) {
  return s.call("POST", "/auth/register",
                Json{{"email", email}, {"password", "twelve chars"}, {"companyName", "Почта"}});
}

TEST_F(Letters, EveryValidAddressGetsItsOwnLetters) {
  // Clock ticks make the addresses new on a server that other tests also use. The stamp goes into
  // the local part, where every address has room for it.
  const std::string stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string domain;
  for (int i = 0; i < 3; ++i) domain += std::string(58, 'b') + ".";
  // The local part is filled up to 64 characters whatever the stamp's length. With the "@", three
  // labels of 58 letters and a dot (3 * 59 = 177) and "example.com" (11), that makes 64 + 1 + 177
  // + 11 = 253.
  const std::string long_address = std::string(64 - stamp.size(), 'a') + stamp + "@" + domain + "example.com";
  ASSERT_EQ(long_address.size(), 253u);
  // The three short addresses differ in one character only, so an outbox that replaced "+" and "="
  // by "_" in its file names would put their letters in one place.
  const std::string addresses[] = {long_address, "x+" + stamp + "@example.com", "x_" + stamp + "@example.com",
                                   "x=" + stamp + "@example.com"};
  std::set<std::string> tokens;
  for (const auto& email : addresses) {
    SCOPED_TRACE(email);
    Reply r = register_as(s(), email);
    ASSERT_EQ(r.status, 201) << r.body;
    auto verify = letter_token(s(), "email-verification", email);
    ASSERT_TRUE(verify.has_value());
    // insert() reports false in `second` when the token is already in the set, which happens if
    // this address was handed the letter of an earlier one.
    EXPECT_TRUE(tokens.insert(*verify).second) << "two addresses share a letter";
    ASSERT_EQ(s().call("POST", "/auth/verification/confirm", Json{{"token", *verify}}).status, 200);
    EXPECT_EQ(s().call("GET", "/auth/security", std::nullopt, r.json["token"]).json["emailVerified"], true);
    // The account can be recovered.
    ASSERT_EQ(s().call("POST", "/auth/password/forgot", Json{{"email", email}}).status, 200);
    auto reset = letter_token(s(), "password-reset", email);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(s().call("POST", "/auth/password/reset", Json{{"token", *reset}, {"password", "another twelve"}}).status, 200);
    EXPECT_FALSE(login(s(), email, "another twelve").empty());
  }
}

TEST_F(Letters, ALetterThatCannotBeWrittenCommitsNothing) {
  Account existing = register_company(s());
  const fs::path outbox = s().outbox(), aside = s().outbox() + ".aside";
  // The directory is moved, not emptied, so letters already in it survive. A plain file then takes
  // its path: nothing can be created beneath a file, even by root, whom removed permissions would
  // not stop.
  fs::rename(outbox, aside);
  { std::ofstream(outbox.string()) << "not a directory"; }
  const std::string email = unique_email("nomail");
  expect_error(register_as(s(), email), 503, "mail_unavailable");
  expect_error(s().call("POST", "/auth/password/forgot", Json{{"email", existing.email}}), 503, "mail_unavailable");
  // The file has to go first, because a directory cannot be renamed onto a plain file. Later
  // requests need the real outbox back.
  fs::remove(outbox);
  fs::rename(aside, outbox);
  // The refused registration left no account behind: the address registers now.
  expect_error(s().call("POST", "/auth/login", Json{{"email", email}, {"password", "twelve chars"}}), 401,
               "invalid_credentials");
  EXPECT_EQ(register_as(s(), email).status, 201);
  EXPECT_TRUE(letter_token(s(), "email-verification", email).has_value());
}

}  // namespace
}  // namespace ilvara::server::test
