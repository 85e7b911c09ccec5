// The HTTP side over the wire: readiness, error shapes, unknown routes, CORS, strict bodies, bearer tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace ilvara::server::test {
namespace {

class Http : public SharedServerTest<Http> {};

// None of these requests carries a token, yet the unknown paths must answer 404 and not 401.
TEST_F(Http, HealthAndUnknownRoutesAnswerJson) {
  Reply h = s().call("GET", "/health");
  EXPECT_EQ(h.status, 200);
  // The whole object is compared, so an additional field fails the test as well.
  EXPECT_EQ(h.json, (Json{{"ok", true}, {"service", "ilvara-api"}}));
  expect_error(s().call("GET", "/no/such/route"), 404, "not_found");
  expect_error(s().call("GET", "/orders/abc"), 404, "not_found");
  expect_error(s().call("GET", "/bench/static/orders"), 404, "not_found");  // benchmark routes are off
  expect_error(s().raw("PUT", "/bench/static/orders", "{}", "application/json"), 404, "not_found");
}

TEST_F(Http, CorsAnswersOnlyTheAppAndLoopbackDevelopmentOrigins) {
  const std::pair<std::string, bool> cases[] = {
      {"ilvara://localhost", true},      {"http://localhost:1420", true}, {"http://127.0.0.1:1420", true},
      {"https://evil.example", false},   {"null", false},                 {"http://localhost:1421", false},
  };
  for (const auto& [origin, allowed] : cases) {
    Reply pre = s().raw("OPTIONS", "/auth/login", "", "", "",
                        {{"Origin", origin}, {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "content-type,authorization"}});
    Reply get = s().call("GET", "/health", std::nullopt, "", {{"Origin", origin}});
    // This one has no token and so is an error answer. It needs the header too, or the browser
    // would hide the error from the app.
    Reply err = s().call("GET", "/me", std::nullopt, "", {{"Origin", origin}});
    if (allowed) {
      EXPECT_EQ(pre.status, 204) << origin;
      EXPECT_NE(pre.headers.find("Access-Control-Allow-Headers"), pre.headers.end());
      for (const Reply* r : {&pre, &get, &err}) {
        auto it = r->headers.find("Access-Control-Allow-Origin");
        ASSERT_NE(it, r->headers.end()) << origin;
        EXPECT_EQ(it->second, origin);
      }
    } else {
      EXPECT_EQ(pre.status, 403) << origin;
      // Only the preflight is refused by status. For the other two the missing header is what
      // counts: the browser then keeps the answer from the page.
      for (const Reply* r : {&pre, &get, &err})
        EXPECT_EQ(r->headers.find("Access-Control-Allow-Origin"), r->headers.end()) << origin;
    }
  }
}

TEST_F(Http, BadRegistrationBodiesAreRefusedWithReasons) {
  const std::string good = R"({"email":"a@b.example","password":"twelve chars","companyName":"ООО"})";
  struct Case {
    std::string body, content_type;
    int status;
    const char* code;
  };
  // invalid_json covers bodies that do not give one clear object: an array, a cut or empty text, a
  // repeated key. invalid_input is for objects that were read but hold a wrong, missing or unknown
  // field; "role" is refused, not ignored. "eleven char" has 11 characters, one fewer than the
  // accepted "twelve chars". `good` is valid, so its 415 can come only from the content type.
  const Case cases[] = {
      {R"({"email":"not-an-email","password":"twelve chars","companyName":"ООО"})", "application/json", 400, "invalid_input"},
      {R"({"email":"a@b.example","password":"eleven char","companyName":"ООО"})", "application/json", 400, "invalid_input"},
      {R"({"email":"a@b.example","password":"twelve chars","companyName":"О"})", "application/json", 400, "invalid_input"},
      {R"({"email":"a@b.example","password":"twelve chars"})", "application/json", 400, "invalid_input"},
      {R"({"email":"a@b.example","password":"twelve chars","companyName":"ООО","role":"admin"})", "application/json", 400, "invalid_input"},
      {R"({"email":"a@b.example","email":"c@d.example","password":"twelve chars","companyName":"ООО"})", "application/json", 400, "invalid_json"},
      {R"({"email":1,"password":"twelve chars","companyName":"ООО"})", "application/json", 400, "invalid_input"},
      {"[1,2]", "application/json", 400, "invalid_json"},
      {"{\"email\":", "application/json", 400, "invalid_json"},
      {good, "text/plain", 415, "unsupported_media_type"},
      {"", "application/json", 400, "invalid_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expect_error(s().raw("POST", "/auth/register", c.body, c.content_type), c.status, c.code);
  }
  // The password alone is 5 * 1024 * 1024 = 5242880 bytes, and the JSON around it is well formed,
  // so size is the one reason to refuse it.
  std::string huge = R"({"email":"a@b.example","password":")" + std::string(5 * 1024 * 1024, 'x') + R"(","companyName":"ООО"})";
  Reply big = s().raw("POST", "/auth/register", huge, "application/json");
  EXPECT_EQ(big.status, 413);
}

TEST_F(Http, TokensAreCheckedOnEveryRoute) {
  Account a = register_company(s());
  // The last one is a real token with one character added, which a comparison of prefixes would
  // let through.
  const std::string bad_tokens[] = {"", "short", "not a token with spaces", std::string(40, 'A'), a.token + "x"};
  for (const auto& t : bad_tokens) expect_error(s().call("GET", "/me", std::nullopt, t), 401, "unauthorized");
  // The token is valid here; only the scheme is wrong.
  expect_error(s().call("GET", "/orders", std::nullopt, "", {{"Authorization", "Basic " + a.token}}), 401, "unauthorized");
  ASSERT_EQ(s().call("POST", "/auth/logout", std::nullopt, a.token).status, 200);
  // The same token worked for the logout just before, so the server itself must have ended the
  // session.
  expect_error(s().call("GET", "/me", std::nullopt, a.token), 401, "unauthorized");
  // The account itself still signs in.
  EXPECT_FALSE(login(s(), a.email, a.password).empty());
}

TEST(SessionLifetime, ExpiredTokensAreUnauthorized) {
  // Has a server of its own, because a lifetime of one second would also end the sessions of tests
  // sharing it.
  Server s({"--session-ttl", "1"});
  Account a = register_company(s);
  EXPECT_EQ(s.call("GET", "/me", std::nullopt, a.token).status, 200);
  // 300 ms past the lifetime, so the token is surely over. The request before it has to arrive
  // within the first second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  Reply r = s.call("GET", "/me", std::nullopt, a.token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.error(), "unauthorized");
}

}  // namespace
}  // namespace ilvara::server::test
