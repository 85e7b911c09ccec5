// Keys and signatures made by Debian's own minisign tool, an independent signer, while a test runs: no private
// key lives in the repository. The test target defines ILVARA_MINISIGN as the tool's path.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ilvara::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A key pair without a password: dir/<name>.pub and dir/<name>.key.
inline void make_key_pair(const fs::path& dir, const std::string& name) {
  const std::string cmd = std::string(ILVARA_MINISIGN) + " -G -W -q -p " + quoted(dir / (name + ".pub")) + " -s " +
                          quoted(dir / (name + ".key")) + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Signs `file` with the secret key `key` into `sig` under this trusted comment; `legacy` signs the file itself
// instead of its hash. Returns the signature file's text.
inline std::string sign_file(const fs::path& key, const fs::path& file, const fs::path& sig, const std::string& comment,
                             bool legacy = false) {
  const std::string cmd = std::string(ILVARA_MINISIGN) + " -S -q" + (legacy ? " -l" : "") + " -s " + quoted(key) +
                          " -x " + quoted(sig) + " -t '" + comment + "' -m " + quoted(file) + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(sig);
}

// The signature text with the first two bytes of its signature line (the algorithm) replaced: a well-formed
// line of an unknown kind.
inline std::string with_algorithm(const std::string& sig, const char* alg) {
  std::istringstream in(sig);
  std::string l1, l2, rest;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, rest, '\0');
  unsigned char raw[74];
  size_t n = 0;
  EXPECT_EQ(sodium_base642bin(raw, sizeof raw, l2.data(), l2.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL), 0);
  raw[0] = static_cast<unsigned char>(alg[0]);
  raw[1] = static_cast<unsigned char>(alg[1]);
  char b64[sodium_base64_ENCODED_LEN(74, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, raw, n, sodium_base64_VARIANT_ORIGINAL);
  return l1 + "\n" + b64 + "\n" + rest;
}

}  // namespace ilvara::test
