// What a handler gets: the request, the caller, a database connection and the service's shared parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/json.h"
#include "common/outbox.h"
#include "db/connection.h"
#include "http/answer_cache.h"
#include "http/message.h"
#include "http/throttle.h"

namespace ilvara::server::http {

class AnswerStream;

struct Config {
  std::string host = "127.0.0.1";
  int port = 4000;
  std::string data_dir;
  std::vector<std::string> cors_origins;
  int64_t session_ttl_seconds = 12 * 3600;
  std::string public_url = "http://localhost:3000";
  int threads = 96;
  // Benchmark baseline routes (PUT/GET /bench/static/{name}): off unless asked for on the command line.
  bool bench_static = false;
  // Base addresses of the marketplaces' and the messenger's APIs; empty: that peer is off.
  std::string wb_api_url, ozon_api_url, telegram_api_url;
  // Addresses of the platform administrators' accounts (--platform-admin, repeatable).
  std::vector<std::string> platform_admins;
  // The release installer's directory and the minisign public key file it is checked with; empty: not set.
  std::string release_dir, release_pubkey;
};

// The parts every handler may use besides its request.
struct Env {
  const Config& cfg;
  db::Db& db;
  const common::SecretKey& key;
  common::Outbox& outbox;
  Throttle& throttle;
  AnswerCache& answers;  // kept answers of read routes, see http/answer_cache.h
};

// The signed-in member (filled by the bearer-token guard for every route that is not anonymous).
struct Caller {
  std::string user_id, tenant_id, tenant_name, email, role, token_hash;
  bool email_verified = false;
  bool mfa_enabled = false;
  bool platform_admin = false;
  bool second_factor = false;  // the session was opened with the second factor
  bool managing() const { return role == "owner" || role == "manager"; }
};

struct Ctx {
  const Request& req;
  Env& env;
  db::Db::Lease conn;
  Caller caller{};
  std::string id{};  // the identifier of routes like /orders/{id}: a UUID in lower case
  AnswerStream* stream = nullptr;  // where a long answer can be sent in pieces (see http/body_writer.h)

  // The request body as a JSON object with exactly the allowed members ("?name" marks an optional one).
  Json body(std::initializer_list<const char*> members) const;
  std::string client_address() const;
  // Query parameters ("?page=2").
  bool has_param(const char* name) const;
  std::string param(const char* name) const;
};

}  // namespace ilvara::server::http
