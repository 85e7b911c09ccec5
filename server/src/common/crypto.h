// Hashes, encodings, password hashing, one-time codes and the service's own secret key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ilvara::server::common {

std::string hex(const unsigned char* data, size_t size);
std::string sha256_hex(std::string_view data);
std::string base64_encode(std::string_view data);
// Standard alphabet with padding; nullopt for anything else (white space included).
std::optional<std::string> base64_decode(std::string_view text);
// Random bytes as unpadded base64url (the alphabet of letter and session tokens).
std::string random_token(size_t bytes = 32);

// Argon2id (libsodium) in its self-describing string form.
std::string hash_password(std::string_view password);
bool verify_password(const std::string& hash, std::string_view password);
// Spends the same work as a verification, for unknown accounts (no timing hint that an address exists).
void burn_password_check(std::string_view password);

std::string base32_encode(std::string_view data);
std::optional<std::string> base32_decode(std::string_view text);

enum class TotpHash { sha1, sha256, sha512 };
// HOTP value of the counter (RFC 4226 dynamic truncation), zero-padded to `digits`.
std::string hotp(std::string_view key, uint64_t counter, int digits = 6, TotpHash hash = TotpHash::sha1);
// Time step of a Unix time in seconds with 30-second steps.
inline uint64_t totp_step(int64_t unix_seconds) { return static_cast<uint64_t>(unix_seconds) / 30; }

bool equal_constant_time(std::string_view a, std::string_view b);

// The service key: 32 random bytes in <data-dir>/secret.key, created on first start with mode 0600.
class SecretKey {
 public:
  static SecretKey load_or_create(const std::string& path);
  // Authenticated encryption (XSalsa20-Poly1305) of small secrets stored in the database.
  std::string seal(std::string_view plain) const;
  std::optional<std::string> open(std::string_view sealed) const;
  // Keyed hash for values that must be compared but never stored in the clear (scans, recovery codes).
  std::string mac(std::string_view purpose, std::string_view data) const;

 private:
  std::array<unsigned char, 32> enc_{};
  std::array<unsigned char, 32> mac_{};
};

}  // namespace ilvara::server::common
