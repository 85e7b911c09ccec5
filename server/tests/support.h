// Test support: the real ilvara-server on a free loopback port with a temporary data directory.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <strings.h>

#include <nlohmann/json.hpp>

#include "pilot_server.h"

namespace ilvara::server::test {

using Json = nlohmann::json;

// Request headers to send.
using Headers = std::vector<std::pair<std::string, std::string>>;
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  std::multimap<std::string, std::string, NoCase> headers;  // names compared without case
  Json json;  // parsed when the answer is JSON
  std::string error() const { return json.is_object() && json.contains("error") ? json["error"].get<std::string>() : ""; }
};

// The real ilvara-server (the shared launcher) and an HTTP client for it (the service's own, net/http_client.h).
class Server {
 public:
  // Starts the server; `data_dir` empty means a fresh temporary directory that is removed at the end.
  // `binary`: another program that runs the server (a wrapper that keeps its standard error, for instance).
  explicit Server(std::vector<std::string> extra_args = {}, std::string data_dir = "",
                  std::string binary = ILVARA_SERVER_BINARY)
      : pilot_(std::move(binary), std::move(extra_args), std::move(data_dir)) {}

  void stop() { pilot_.stop(); }    // SIGTERM and wait
  void kill9() { pilot_.kill9(); }  // SIGKILL and wait
  void start() { pilot_.start(); }  // again, on the same data directory

  int port() const { return pilot_.port(); }
  pid_t pid() const { return pilot_.pid(); }
  const std::string& data_dir() const { return pilot_.data_dir(); }
  std::string outbox() const { return data_dir() + "/outbox"; }

  Reply call(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
             const std::string& token = "", const Headers& headers = {});
  Reply raw(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type, const std::string& token = "", const Headers& headers = {});

 private:
  ilvara::test::PilotServer pilot_;
};

struct Account {
  std::string token, user_id, tenant_id, email, password;
};

// An error answer of this status and code, as JSON with a Russian message.
void expect_error(const Reply& r, int status, const std::string& code);

// A new company with its owner; unique e-mail per call.
// One running server for every test of a suite (each suite class gets its own).
template <class Suite>
class SharedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new Server(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  Server& s() { return *server_; }
  static inline Server* server_ = nullptr;
};

Account register_company(Server& s, const std::string& company = "Тестовая компания");
// Adds a member through the owner's account and signs them in.
Account add_member(Server& s, const Account& owner, const std::string& role);
std::string login(Server& s, const std::string& email, const std::string& password);
// Imports CSV rows ("externalId,article,createdAt,dueAt" at least) and returns the company's orders by number.
std::map<std::string, Json> import_orders(Server& s, const Account& a, const std::string& csv, bool demo = false);
std::string unique_email(const std::string& prefix);

// The token of the newest letter of this kind ("password-reset", "email-verification") to this address.
std::optional<std::string> letter_token(const Server& s, const std::string& kind, const std::string& email);
int letter_count(const Server& s);

// The current TOTP code of a base32 secret, shifted by `steps` 30-second steps.
std::string totp_now(const std::string& base32_secret, int steps = 0);

std::string new_uuid_text();

// Switches two-factor sign-in on for the account; `a.token` becomes the session that enabling opened (with the
// code, as platform administration needs). Returns the base32 secret.
std::string enable_mfa(Server& s, Account& a);

}  // namespace ilvara::server::test
