// Error answers: {"error": code, "message": Russian text} plus optional members, thrown by handlers.
#pragma once

#include <string>

#include "common/json.h"
#include "http/message.h"

namespace ilvara::server::http {

struct ApiError {
  int status;
  std::string code;
  std::string message;
  Json extra = Json::object();
};

[[noreturn]] void fail(int status, std::string code, std::string message);
[[noreturn]] void invalid(std::string message);  // 400 invalid_input

// The answer of an address that no route serves.
ApiError no_route();
void write_error(Response& res, const ApiError& e);

}  // namespace ilvara::server::http
