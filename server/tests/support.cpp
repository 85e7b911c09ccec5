/*
 * Drives the running service from tests purely through its HTTP routes and its outbox directory.
 * Each request goes through Server::raw, which call() wraps for JSON, and comes back as a Reply
 * with the body parsed where possible. The account helpers build on that: they register or add a
 * user, then keep the token and ids that later calls need. They throw on an unexpected status,
 * since a test cannot go on without an account, while expect_error reports through gtest.
 */
#include "support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <algorithm>

#include <gtest/gtest.h>

#include <sodium.h>

#include "common/crypto.h"
#include "common/outbox.h"
#include "common/text.h"
#include "common/time.h"
#include "net/http_client.h"

namespace ilvara::server::test {

namespace fs = std::filesystem;

namespace {
// A namespace-scope constant, so libsodium is initialised before main runs any test.
const int sodium_ready = sodium_init();
}

// Throws only when no HTTP answer arrives or a JSON body does not parse; an error status is
// returned for the test to check.
Reply Server::raw(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& content_type, const std::string& token, const Headers& headers) {
  net::Request req{method, "http://127.0.0.1:" + std::to_string(port()) + path, headers, body};
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  if (method != "GET" && method != "HEAD") req.headers.emplace_back("Content-Type", content_type);
  net::Limits limits;
  limits.allow_http = true;
  limits.connect_timeout_ms = 10000;
  limits.total_ms = 120000;
  limits.max_bytes = 1024 * 1024 * 1024;
  net::Answer r = net::fetch(req, limits);
  if (r.error != net::Error::none) throw std::runtime_error("no answer to " + method + " " + path + ": " + r.detail);
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  // The multimap keeps repeated names, such as several Set-Cookie headers.
  for (auto& [name, value] : r.headers) out.headers.emplace(name, value);
  out.content_type = r.header("content-type");
  // A prefix test, so "application/json; charset=utf-8" is parsed too; for other types json stays
  // null.
  if (out.content_type.rfind("application/json", 0) == 0 && !out.body.empty()) out.json = Json::parse(out.body);
  return out;
}

Reply Server::call(const std::string& method, const std::string& path, const std::optional<Json>& body,
                   const std::string& token, const Headers& headers) {
  return raw(method, path, body ? body->dump() : std::string(), body ? "application/json" : "", token, headers);
}

void expect_error(const Reply& r, int status, const std::string& code) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.error(), code) << r.body;
  EXPECT_EQ(r.content_type.rfind("application/json", 0), 0u) << r.content_type;
  // ASSERT leaves this function, not the test. It must precede the lookups below, because
  // operator[] on a const Json with a missing key is undefined behaviour.
  ASSERT_TRUE(r.json.is_object());
  ASSERT_TRUE(r.json.contains("message") && r.json["message"].is_string()) << r.body;
  EXPECT_FALSE(r.json["message"].get<std::string>().empty());
}

std::string unique_email(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "@example.com";
}

Account register_company(Server& s, const std::string& company) {
  Account a;
  a.email = unique_email("owner");
  a.password = "correct horse battery staple";
  Reply r = s.call("POST", "/auth/register", Json{{"email", a.email}, {"password", a.password}, {"companyName", company}});
  if (r.status != 201) throw std::runtime_error("register failed: " + r.body);
  a.token = r.json["token"];
  a.user_id = r.json["user"]["id"];
  a.tenant_id = r.json["tenant"]["id"];
  return a;
}

std::string login(Server& s, const std::string& email, const std::string& password) {
  Reply r = s.call("POST", "/auth/login", Json{{"email", email}, {"password", password}});
  if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
  return r.json["token"];
}

Account add_member(Server& s, const Account& owner, const std::string& role) {
  Account a;
  a.email = unique_email(role);
  a.password = "member password 123";
  a.tenant_id = owner.tenant_id;
  Reply r = s.call("POST", "/members", Json{{"email", a.email}, {"password", a.password}, {"role", role}}, owner.token);
  if (r.status != 201) throw std::runtime_error("member creation failed: " + r.body);
  a.user_id = r.json["id"];
  // Creating a member yields only an id here, so the token comes from a separate sign-in.
  a.token = login(s, a.email, a.password);
  return a;
}

std::map<std::string, Json> import_orders(Server& s, const Account& a, const std::string& csv, bool demo) {
  Reply r = s.call("POST", "/orders/import", Json{{"csv", csv}, {"demo", demo}}, a.token);
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, Json> out;
  // Holds whatever /orders lists, not just the rows sent now; if an externalId repeats, the last
  // one listed wins.
  for (const auto& o : s.call("GET", "/orders", std::nullopt, a.token).json) out[o["externalId"]] = o;
  return out;
}

// Gives nullopt both when no letter matches and when the chosen one has no "Token: " line. A
// missing outbox directory makes the iterator throw.
std::optional<std::string> letter_token(const Server& s, const std::string& kind, const std::string& email) {
  std::string who = common::Outbox::address_tag(email);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.outbox())) {
    std::string name = e.path().filename().string();
    if (name.find("-" + kind + "-" + who + ".txt") != std::string::npos) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  // The last name in sort order is taken as the newest, so file names must begin with something
  // that sorts by time.
  std::sort(names.begin(), names.end());
  std::ifstream in(s.outbox() + "/" + names.back());
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Token: ", 0) == 0) return line.substr(7);
  return std::nullopt;
}

// Counts each directory entry, whatever its kind or addressee; compare counts before and after an
// action.
int letter_count(const Server& s) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(s.outbox())) {
    (void)e;
    ++n;
  }
  return n;
}

std::string totp_now(const std::string& base32_secret, int steps) {
  auto key = common::base32_decode(base32_secret);
  if (!key) throw std::runtime_error("bad base32 secret");
  // The sum is signed so that steps = -1 gives the previous code; hotp then takes it as unsigned.
  int64_t step = static_cast<int64_t>(common::totp_step(common::now_ms() / 1000)) + steps;
  return common::hotp(*key, static_cast<uint64_t>(step));
}

std::string new_uuid_text() { return common::new_uuid(); }

std::string enable_mfa(Server& s, Account& a) {
  Reply setup = s.call("POST", "/auth/mfa/setup", Json{{"password", a.password}}, a.token);
  if (setup.status != 200) throw std::runtime_error("two-factor set-up failed: " + setup.body);
  std::string secret = setup.json["secret"];
  // The code is derived from the secret that set-up just returned, so the two calls cannot be
  // swapped.
  Reply enable = s.call("POST", "/auth/mfa/enable", Json{{"code", totp_now(secret)}}, a.token);
  if (enable.status != 200) throw std::runtime_error("enabling two-factor sign-in failed: " + enable.body);
  // The caller's account is changed in place, so later calls use the new session.
  a.token = enable.json["token"];
  return secret;
}

}  // namespace ilvara::server::test
