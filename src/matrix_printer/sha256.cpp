#include "sha256.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace ilvara::matrix {

std::array<unsigned char, 32> sha256(const unsigned char* data, std::size_t size) {
  std::array<unsigned char, 32> digest{};
#ifdef _WIN32
  // The package is at most 128 KiB, far below ULONG's range.
  const NTSTATUS status = BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0, const_cast<PUCHAR>(data),
                                     static_cast<ULONG>(size), digest.data(), static_cast<ULONG>(digest.size()));
  if (status < 0) throw std::runtime_error("SHA-256 unavailable");
#else
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
#endif
  return digest;
}

}  // namespace ilvara::matrix
