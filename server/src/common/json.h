// JSON of the service: the strict reader of request bodies and the writer of hot answers.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ilvara::server {
using Json = nlohmann::json;
}

namespace ilvara::server::common {

// Bounds of a request body's document, checked while it is read (a body past them is refused before it is
// built whole): nesting of arrays and objects, and values in all (members, elements, the containers).
inline constexpr int kMaxJsonDepth = 32;
inline constexpr size_t kMaxJsonValues = 100'000;

// JSON text read strictly: one value, repeated members refused, valid UTF-8 only, within the bounds above.
// Throws std::invalid_argument on any fault.
Json parse_strict_json(std::string_view text);

// Appends `value` as a JSON string literal (quotes, escapes). Lists of orders are written with it directly
// into the answer text instead of through a document tree.
void append_json_string(std::string& out, std::string_view value);
// The same text written at `p`, which must have room for json_string_bound(value.size()) bytes; returns the end.
char* write_json_string(char* p, std::string_view value);
constexpr size_t json_string_bound(size_t size) { return 2 + 6 * size; }

}  // namespace ilvara::server::common
