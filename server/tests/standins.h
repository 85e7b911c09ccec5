// The stand-ins of the outside peers (tests/peers/*.py) as child processes on free loopback ports, their
// control routes, and a service whose standard error is kept in a file (to search it for secrets).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace ilvara::server::test {

class StandIn {
 public:
  // `script`: "marketplaces.py" or "messenger.py" of tests/peers.
  explicit StandIn(const std::string& script);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // POST /_control/<name> with a JSON body; throws unless it answers 200.
  Json control(const std::string& name, const Json& body);
  Json get(const std::string& name);  // GET /_control/<name>
  void fault(const Json& spec) { control("fault", spec); }
  // Requests received, in order.
  Json log() { return get("log"); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The service with the peers' addresses, its standard error appended to <data dir>.log.
class PeeredServer {
 public:
  explicit PeeredServer(std::vector<std::string> args);
  ~PeeredServer();
  Server& s() { return *server_; }
  std::string log_text() const;

 private:
  std::string wrapper_, log_;
  std::unique_ptr<Server> server_;
};

// One marketplace stand-in, one messenger stand-in and a service that uses both, shared by the tests of a
// suite. Every answer goes through call(), and after each test every answer so far and the service's log are
// searched for every secret the suite registered with secret().
template <class Suite>
class PeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mp_ = new StandIn("marketplaces.py");
    tg_ = new StandIn("messenger.py");
    srv_ = new PeeredServer({"--wb-api-url", mp_->url(), "--ozon-api-url", mp_->url(), "--telegram-api-url",
                             tg_->url()});
  }
  static void TearDownTestSuite() {
    delete srv_;
    delete tg_;
    delete mp_;
  }
  void TearDown() override {
    const std::string log = srv_->log_text();
    for (const auto& secret : secrets_) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "a secret in the service's log";
      for (const auto& body : answers_) EXPECT_EQ(body.find(secret), std::string::npos) << "a secret in: " << body;
    }
  }
  StandIn& mp() { return *mp_; }
  StandIn& tg() { return *tg_; }
  Server& s() { return srv_->s(); }
  Reply call(const std::string& method, const std::string& path, const std::optional<Json>& body,
             const std::string& token) {
    Reply r = s().call(method, path, body, token);
    answers_.push_back(r.body);
    return r;
  }
  // A fresh secret (a marketplace token, an API key) that must never come back.
  std::string secret(const std::string& prefix) {
    secrets_.push_back(prefix + new_uuid_text());
    return secrets_.back();
  }
  static inline StandIn* mp_ = nullptr;
  static inline StandIn* tg_ = nullptr;
  static inline PeeredServer* srv_ = nullptr;
  static inline std::vector<std::string> answers_, secrets_;
};

// Polls `done` every 100 ms for up to `seconds`; true when it became true.
bool eventually(const std::function<bool()>& done, int seconds = 20);

}  // namespace ilvara::server::test
