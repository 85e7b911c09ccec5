// SHA-256 from the platform's library: OpenSSL on POSIX, CNG (bcrypt) on Windows.
#pragma once

#include <array>
#include <cstddef>

namespace ilvara::matrix {

std::array<unsigned char, 32> sha256(const unsigned char* data, std::size_t size);

}  // namespace ilvara::matrix
