// Helpers of the marketplace adapters (marketplace.cpp): outcomes of requests and strict reads of answers.
#pragma once

#include "common/json.h"
#include "common/text.h"
#include "common/time.h"
#include "peers/marketplace.h"

namespace ilvara::server::peers {

// nullopt for a 2xx answer; otherwise NETWORK (no answer), DEADLINE (no whole answer and the time is up),
// INVALID_RESPONSE (an answer over the size cap) or the failure of the status.
std::optional<Failure> outcome_failure(const net::Answer& res, int64_t deadline_ms);
// The body as a JSON object; nullopt when it is not one.
std::optional<Json> read_body(const net::Answer& res);
// A non-empty string member without control characters, at most `max` bytes.
std::optional<std::string> text_field(const Json& o, const char* name, size_t max);
// An ISO 8601 time member with its zone.
std::optional<int64_t> time_field(const Json& o, const char* name);
// An integer member written as decimal text.
std::optional<std::string> integer_text(const Json& o, const char* name);
Failure malformed(const std::string& what);

}  // namespace ilvara::server::peers
