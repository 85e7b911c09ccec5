// Small shared helpers of the pilot service: time, identifiers, encodings, strict JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ilvara::server {

using Json = nlohmann::json;

// Milliseconds since the Unix epoch, UTC.
int64_t now_ms();
// "2026-12-13T18:43:38.123Z"
std::string iso_time(int64_t ms);
void append_iso_time(std::string& out, int64_t ms);
// ISO 8601 date-time with a mandatory zone ("Z" or "+hh:mm"/"-hh:mm"); seconds and fraction optional.
std::optional<int64_t> parse_iso_time(std::string_view text);

// Random version 4 UUID in lower case.
std::string new_uuid();
// 36 characters 8-4-4-4-12 of hexadecimal digits in either case.
bool is_uuid(std::string_view text);
// Lower-cased copy of a UUID (identifiers are stored in lower case).
std::string lower(std::string_view text);

std::string hex(const unsigned char* data, size_t size);
std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);
// Random bytes as unpadded base64url (the alphabet of letter tokens).
std::string random_token(size_t bytes = 32);

// Number of Unicode scalar values of valid UTF-8 text (the JSON reader guarantees validity).
size_t utf8_length(std::string_view text);
std::string trim(std::string_view text);
bool is_email(std::string_view text);

// JSON text read strictly: one value, repeated members refused, valid UTF-8 only.
// Throws std::invalid_argument on any fault.
Json parse_strict_json(std::string_view text);

}  // namespace ilvara::server
