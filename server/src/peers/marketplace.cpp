// What both marketplace adapters share: reading an HTTP outcome into a failure, and the checks of the
// fields of an answer (a malformed answer is INVALID_RESPONSE, never a half-read order).
#include "peers/marketplace.h"

#include "peers/reading.h"

namespace ilvara::server::peers {

// Starts from the general code HTTP and replaces it for the statuses listed, so a 404 or 500 stays
// HTTP with its number in the detail.
Failure failure_of_status(int status, const std::string& retry_after) {
  Failure f{"HTTP", "status " + std::to_string(status), std::nullopt};
  if (status == 401 || status == 403) f.code = "AUTH";
  else if (status == 402) f.code = "PAYMENT_REQUIRED";
  else if (status == 400) f.code = "INVALID_INPUT";
  else if (status == 429) {
    f.code = "RATE_LIMIT";
    // At most six digits, so std::stoll cannot throw; the date form of Retry-After leaves the wait
    // unset.
    if (!retry_after.empty() && retry_after.size() <= 6 && retry_after.find_first_not_of("0123456789") == std::string::npos)
      f.retry_after_seconds = std::stoll(retry_after);
  }
  return f;
}

std::optional<Failure> outcome_failure(const net::Answer& res, int64_t deadline_ms) {
  if (res.error == net::Error::too_large) return malformed(res.detail);
  if (res.error != net::Error::none) {
    // send cuts the request off at the deadline, so an error seen after that moment is reported as
    // DEADLINE, not as a network fault.
    if (common::now_ms() >= deadline_ms) return Failure{"DEADLINE", "no whole answer before the deadline", std::nullopt};
    return Failure{"NETWORK", "no answer: " + res.detail, std::nullopt};
  }
  if (res.status >= 200 && res.status <= 299) return std::nullopt;
  // When both headers are present, x-ratelimit-retry wins over the standard one.
  std::string retry = res.header("x-ratelimit-retry");
  if (retry.empty()) retry = res.header("retry-after");
  return failure_of_status(res.status, retry);
}

std::optional<Json> read_body(const net::Answer& res) {
  // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next line.
  Json j = Json::parse(res.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> text_field(const Json& o, const char* name, size_t max) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  const std::string& s = it->get_ref<const std::string&>();
  // The size is in bytes, so Cyrillic text in UTF-8 reaches the limit at about half as many
  // letters.
  if (s.empty() || s.size() > max || common::has_control(s)) return std::nullopt;
  return s;
}

std::optional<int64_t> time_field(const Json& o, const char* name) {
  auto s = text_field(o, name, 64);
  if (!s) return std::nullopt;
  return common::parse_iso_time(*s);
}

std::optional<std::string> integer_text(const Json& o, const char* name) {
  auto it = o.find(name);
  // The type must match exactly: 5 is read as "5", but the string "5" and the number 5.0 give
  // nullopt.
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  return std::to_string(it->get<int64_t>());
}

Failure malformed(const std::string& what) { return Failure{"INVALID_RESPONSE", what, std::nullopt}; }

}  // namespace ilvara::server::peers
