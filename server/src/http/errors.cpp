/*
 * Shapes the service's error answers: handlers leave through a thrown ApiError, and Router::run()
 * catches it and has write_error() turn it into the response.
 */
#include "http/errors.h"

namespace ilvara::server::http {

void fail(int status, std::string code, std::string message) {
  throw ApiError{status, std::move(code), std::move(message)};
}
void invalid(std::string message) { fail(400, "invalid_input", std::move(message)); }

ApiError no_route() { return {404, "not_found", "Такого адреса API нет."}; }

void write_error(Response& res, const ApiError& e) {
  // Extra members go in first, so "error" and "message" overwrite any of the same name.
  Json body = e.extra.is_object() ? e.extra : Json::object();
  body["error"] = e.code;
  body["message"] = e.message;
  res.status = e.status;
  res.body = body.dump();
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

}  // namespace ilvara::server::http
