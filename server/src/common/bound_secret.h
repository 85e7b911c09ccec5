// Secrets stored for a company's object (a store's marketplace key, the company's bot token), sealed with the
// service key and bound to what they belong to: the binding is sealed with the secret and checked on opening,
// so a sealed value copied to another company's or store's row does not open there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/crypto.h"

namespace ilvara::server::common {

// `binding` names the owner, e.g. "store\n<tenant id>\n<store id>".
std::string seal_bound(const SecretKey& key, std::string_view binding, std::string_view secret);
std::optional<std::string> open_bound(const SecretKey& key, std::string_view binding, std::string_view sealed);

}  // namespace ilvara::server::common
