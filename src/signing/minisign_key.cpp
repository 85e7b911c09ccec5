// Reading minisign public keys: text and base64 only, so that the window reads its update key at start
// without the signature library.
#include <algorithm>

#include "minisign.h"
#include "minisign_text.h"

namespace ilvara::signing {

using text::decode;
using text::hex;
using text::kUntrusted;
using text::lines_of;

std::optional<PublicKey> read_public_key(std::string_view text) {
  std::string_view key_line;
  for (std::string_view line : lines_of(text)) {
    if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
    if (!key_line.empty()) return std::nullopt;  // one key per file
    key_line = line;
  }
  const auto bytes = decode(key_line, 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::string key_id_text(const PublicKey& key) {
  std::array<std::uint8_t, 8> reversed{};
  std::reverse_copy(key.key_id.begin(), key.key_id.end(), reversed.begin());
  return hex(reversed.data(), reversed.size(), true);
}

}  // namespace ilvara::signing
