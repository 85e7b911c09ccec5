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
  // An opened provider rather than the SHA-256 pseudo-handle, which older SDK headers lack.
  // The package is at most 128 KiB, far below ULONG's range.
  BCRYPT_ALG_HANDLE alg = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (status >= 0) {
    status = BCryptHash(alg, nullptr, 0, const_cast<PUCHAR>(data), static_cast<ULONG>(size), digest.data(),
                        static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(alg, 0);
  }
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
