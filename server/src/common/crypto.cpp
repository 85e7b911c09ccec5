/*
 * Gathers the server's cryptography over OpenSSL and libsodium: text encodings, hashes, random
 * tokens, passwords, one-time codes and the service key. SecretKey::load_or_create reads or
 * creates one 32-byte master key and derives two keys from it, one for seal() and open(), the
 * other for mac(). The decoders and open() answer nullopt for input they cannot accept, while a
 * key file that cannot be used raises an exception. The libsodium calls count on sodium_init()
 * having run earlier in the process.
 */
#include "common/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

namespace ilvara::server::common {

namespace {
// Argon2id with t=2, m=19 MiB, p=1: the common recommendation for interactive sign-in.
constexpr unsigned long long kOps = 2;
// In bytes, and taken by each hash or check while it runs, so parallel sign-ins multiply it.
constexpr size_t kMem = 19u * 1024u * 1024u;
}  // namespace

// Two lower-case digits per byte, high half first: 0xAF becomes "af". Stored hashes are compared
// as text, so the letter case must not change.
std::string hex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: looking the algorithm up on every call (EVP_sha256) costs more than hashing a token, and every
  // signed-in request hashes one.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // The static pointer is set once: if the first fetch failed, every later call throws as well.
  if (!sha256 || !EVP_Digest(data.data(), data.size(), md, &len, sha256, nullptr))
    throw std::runtime_error("SHA-256 is not available");
  return hex(md, len);
}

std::string base64_encode(std::string_view data) {
  // Four characters for every started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t n = 0;
  const char* end = nullptr;
  // Given an `end` pointer, the decoder stops at a foreign character without reporting an error,
  // so the comparison with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &n,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

// URL-safe base64 without padding: 32 random bytes give 43 characters.
std::string random_token(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  randombytes_buf(b.data(), b.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the closing NUL, which is cut off here so that it does not become
  // part of the token.
  out.resize(std::char_traits<char>::length(out.c_str()));
  sodium_memzero(b.data(), b.size());
  return out;
}

// The result carries its own random salt and cost settings, so the same password hashes
// differently each time and can only be checked through verify_password, not by comparing strings.
std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// The cost is read from the stored hash, so hashes made before a change of kOps or kMem still
// verify.
bool verify_password(const std::string& hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Spends the time of a real check when there is no stored hash to compare with. The dummy is
// hashed on the first call, which therefore costs about twice as much as later ones.
void burn_password_check(std::string_view password) {
  static const std::string dummy = hash_password("ilvara-dummy-password-for-timing");
  (void)verify_password(dummy, password);
}

std::string base32_encode(std::string_view data) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    buffer = (buffer << 8) | c;
    bits += 8;
    // At most 4 bits wait from the previous byte, so the 12 bits in use fit easily; older bits
    // shifted out of the buffer have already been written.
    while (bits >= 5) {
      out.push_back(alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The leftover bits are filled with zeros on the right, and no "=" is added. "f" is 01100110:
  // 01100 gives "M", the remaining 110 becomes 11000 and gives "Y".
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

// Accepts what people type: either letter case, with spaces and "=" skipped anywhere. Leftover
// bits that do not fill a byte are dropped: "MY" carries 10 bits and gives one byte.
std::optional<std::string> base32_decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a';
    else if (ch >= '2' && ch <= '7') v = ch - '2' + 26;
    else if (ch == '=' || ch == ' ') continue;
    else return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

std::string hotp(std::string_view key, uint64_t counter, int digits, TotpHash hash) {
  unsigned char msg[8];
  // The counter is hashed as eight bytes, highest first, as HOTP requires on any machine.
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  const EVP_MD* md = hash == TotpHash::sha1 ? EVP_sha1() : hash == TotpHash::sha256 ? EVP_sha256() : EVP_sha512();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len);
  // The last four bits of the MAC choose where to read: at most byte 15, so the four bytes end at
  // 18, inside even SHA-1's 20. The top bit is cleared to keep the number positive in any
  // implementation.
  int offset = mac[len - 1] & 0x0f;
  uint32_t bin = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                 (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  // Holds for up to 9 digits, as 10^10 no longer fits in 32 bits.
  uint32_t mod = 1;
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string value = std::to_string(bin % mod);
  // Leading zeros belong to the code: 4213 with six digits becomes "004213".
  return std::string(static_cast<size_t>(digits) - value.size(), '0') + value;
}

// Different lengths return at once, so only the contents are hidden from timing, not the length.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretKey SecretKey::load_or_create(const std::string& path) {
  unsigned char master[32];
  // O_EXCL makes creation a single step: an existing key is never overwritten, and the EEXIST
  // branch reads it instead.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    randombytes_buf(master, sizeof master);
    bool ok = ::write(fd, master, sizeof master) == static_cast<ssize_t>(sizeof master) && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file is removed, or the next start would find it and refuse it as damaged.
    if (!ok) {
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write the key file " + path);
    }
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read the key file " + path);
    struct stat st {};
    // Any permission for group or others is refused: 0640 & 077 leaves 040, while 0600 leaves 0.
    if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
      ::close(fd);
      throw std::runtime_error("the key file " + path + " must be readable by its owner only (mode 0600)");
    }
    ssize_t n = ::read(fd, master, sizeof master);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof master)) throw std::runtime_error("the key file " + path + " is damaged");
  } else {
    throw std::runtime_error("cannot create the key file " + path + ": " + std::strerror(errno));
  }
  SecretKey key;
  // The numbers and the eight-character contexts are part of the derivation: changing either gives
  // other keys, and values already sealed or stored as MACs would no longer match.
  crypto_kdf_derive_from_key(key.enc_.data(), key.enc_.size(), 1, "ilv-encr", master);
  crypto_kdf_derive_from_key(key.mac_.data(), key.mac_.size(), 2, "ilv-mac_", master);
  sodium_memzero(master, sizeof master);
  return key;
}

// Layout: nonce, then tag, then ciphertext, 40 bytes more than the plain text. The nonce is fresh
// each time, so equal secrets give different results and cannot be looked up by their sealed form.
std::string SecretKey::seal(std::string_view plain) const {
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(p, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(p + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), p, enc_.data());
  return out;
}

std::optional<std::string> SecretKey::open(std::string_view sealed) const {
  // Checked first because the subtraction below would wrap around on a shorter value. Exactly 40
  // bytes is valid and opens to an empty string.
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), p + crypto_secretbox_NONCEBYTES,
                                 sealed.size() - crypto_secretbox_NONCEBYTES, p, enc_.data()) != 0)
    return std::nullopt;
  return out;
}

// The NUL keeps purpose and data apart, so "ab" with "c" differs from "a" with "bc", provided no
// purpose contains a NUL. Unlike seal(), equal input gives equal output, which lets order codes be
// found by their MAC.
std::string SecretKey::mac(std::string_view purpose, std::string_view data) const {
  std::string msg(purpose);
  msg.push_back('\0');
  msg.append(data);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), mac_.data(), static_cast<int>(mac_.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &len);
  return hex(out, len);
}

}  // namespace ilvara::server::common
