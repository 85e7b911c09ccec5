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
// The same 24 characters written at `p`; returns p + 24.
constexpr size_t kIsoTimeSize = 24;
char* write_iso_time(char* p, int64_t ms);
// "22.10.2026 12:00 UTC": an instant as a Russian reader writes it, for texts the service composes (it does not
// know the reader's zone, so it says UTC).
std::string day_time_utc(int64_t ms);

// The instants the service stores: 1970-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z, which its text
// form (four-digit years, UTC) writes and reads back unchanged.
inline constexpr int64_t kFirstInstant = 0;
inline constexpr int64_t kLastInstant = 253402300799999;
// ISO 8601 date-time with a mandatory zone ("Z" or "+hh:mm"/"-hh:mm"); seconds and fraction optional.
// Nothing outside the stored range once converted to UTC.
std::optional<int64_t> parse_iso_time(std::string_view text);

}  // namespace ilvara::server::common
