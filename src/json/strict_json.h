// Strict JSON reading: nlohmann's parser with repeated members refused (its own DOM keeps the
// last of them silently), no byte order mark, no comments, nothing after the value.
// Numbers keep their kind: a number with a fraction or an exponent reads as floating point,
// one with a minus sign as signed, any other as unsigned.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ilvara::json {

using Json = nlohmann::json;

std::optional<Json> parse_strict(std::string_view text);

// An object whose members are exactly `names`, each once (repeats are already refused by the reader).
bool has_exactly(const Json& object, std::initializer_list<std::string_view> names);

}  // namespace ilvara::json
