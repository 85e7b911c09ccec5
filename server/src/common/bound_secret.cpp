/*
 * Seals binding, a zero byte and the secret as one text, and on opening returns what follows the
 * zero byte only if the binding matches.
 */
#include "common/bound_secret.h"

namespace ilvara::server::common {

std::string seal_bound(const SecretKey& key, std::string_view binding, std::string_view secret) {
  std::string plain(binding);
  plain.push_back('\0');
  plain.append(secret);
  return key.seal(plain);
}

std::optional<std::string> open_bound(const SecretKey& key, std::string_view binding, std::string_view sealed) {
  auto plain = key.open(sealed);
  // The size test comes first, keeping the separator index in range.
  if (!plain || plain->size() <= binding.size() || plain->compare(0, binding.size(), binding) != 0 ||
      (*plain)[binding.size()] != '\0')
    return std::nullopt;
  return plain->substr(binding.size() + 1);
}

}  // namespace ilvara::server::common
