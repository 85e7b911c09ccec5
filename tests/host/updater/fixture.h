// Shared pieces of the updater tests: a scratch directory, minisign keys and signatures made by
// Debian's own minisign tool (an independent signer), and a program file to replace.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "signing/minisign.h"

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

inline fs::path scratch_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Key pairs "a" (the build's key) and "b" (someone else's) in `dir`.
inline void make_keys(const fs::path& dir) {
  for (const char* name : {"a", "b"}) {
    const std::string cmd = std::string(ILVARA_MINISIGN) + " -G -W -q -p " + quoted(dir / (std::string(name) + ".pub")) +
                            " -s " + quoted(dir / (std::string(name) + ".key")) + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
}

// The signature file's text for `file`, signed with key `name` and this trusted comment.
inline std::string sign(const fs::path& dir, const std::string& name, const fs::path& file, const std::string& comment) {
  const fs::path sig = dir / (file.filename().string() + "." + name + ".minisig");
  const std::string cmd = std::string(ILVARA_MINISIGN) + " -S -q -s " + quoted(dir / (name + ".key")) + " -x " +
                          quoted(sig) + " -t '" + comment + "' -m " + quoted(file) + " >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return read_file(sig);
}

inline signing::PublicKey public_key(const fs::path& dir, const std::string& name) {
  auto k = signing::read_public_key(read_file(dir / (name + ".pub")));
  EXPECT_TRUE(k.has_value());
  return k.value_or(signing::PublicKey{});
}

// The signature with its algorithm bytes replaced (a well-formed line of an unknown kind).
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

// A program file as the updater finds it: executable, in a directory of its own.
inline fs::path make_program(const fs::path& dir, const std::string& bytes = "old program\n") {
  fs::create_directories(dir);
  const fs::path program = dir / "ilvara-control";
  write_file(program, bytes);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return program;
}

}  // namespace ilvara::test
