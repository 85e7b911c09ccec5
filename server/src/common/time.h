// Time of the service: milliseconds since the Unix epoch, UTC, and its ISO 8601 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ilvara::server::common {

// Milliseconds since the Unix epoch, UTC.
int64_t now_ms();
// "2026-12-13T18:43:38.123Z"
std::string iso_time(int64_t ms);
void append_iso_time(std::string& out, int64_t ms);
// ISO 8601 date-time with a mandatory zone ("Z" or "+hh:mm"/"-hh:mm"); seconds and fraction optional.
std::optional<int64_t> parse_iso_time(std::string_view text);

}  // namespace ilvara::server::common
