// Routes of the service. A row is method, pattern, access and handler; patterns are exact paths or one
// "{id}" (a UUID) between a prefix and a suffix. Rows are looked up in tables, not tried one by one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/access.h"
#include "http/context.h"
#include "http/reply.h"

namespace ilvara::server::http {

using Handler = std::function<Reply(Ctx&)>;

struct RouteInfo {
  std::string method, pattern;
  Access access;
};

class Router {
 public:
  // Throws std::logic_error for a row without an access rule or a second row of the same method and pattern.
  void add(const std::string& method, const std::string& pattern, Access access, Handler handler);
  // Every row in the order of registration.
  const std::vector<RouteInfo>& routes() const { return list_; }

  // Answers the request when a row matches; false when none does. A handler may send a long answer through
  // `stream` (when not null) instead of `res`. A kept answer text is handed over in `kept` when the caller takes
  // it (its headers are still in `res`), and copied into `res` otherwise.
  bool dispatch(Env& env, const std::string& method, const Request& req, Response& res,
                AnswerStream* stream = nullptr, std::shared_ptr<const std::string>* kept = nullptr) const;
  // Whether the row that answers this method and path lets anyone in without signing in (read from the head,
  // before the body: such a body gets a small cap).
  bool anonymous(const std::string& method, const std::string& path) const;

 private:
  struct Route {
    Access access;
    Handler handler;
  };
  struct IdRoute {
    std::string prefix, suffix;
    Route route;
  };
  // The row of a method and path and the identifier in it; null when none.
  const Route* find(const std::string& method, const std::string& path, std::string& id) const;
  void run(Env& env, const Route& r, const std::string& method, const std::string& id, const Request& req,
           Response& res, AnswerStream* stream, std::shared_ptr<const std::string>* kept) const;
  std::vector<RouteInfo> list_;
  std::map<std::string, Route> exact_;                  // "GET /orders"
  std::map<std::string, std::vector<IdRoute>> by_id_;  // method -> rows with an identifier
};

}  // namespace ilvara::server::http
