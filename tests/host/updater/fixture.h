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

#include "minisign_tool.h"
#include "signing/minisign.h"

namespace ilvara::test {

namespace fs = std::filesystem;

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
  make_key_pair(dir, "a");
  make_key_pair(dir, "b");
}

// The signature file's text for `file`, signed with key `name` and this trusted comment.
inline std::string sign(const fs::path& dir, const std::string& name, const fs::path& file, const std::string& comment) {
  return sign_file(dir / (name + ".key"), file, dir / (file.filename().string() + "." + name + ".minisig"), comment);
}

inline signing::PublicKey public_key(const fs::path& dir, const std::string& name) {
  auto k = signing::read_public_key(read_file(dir / (name + ".pub")));
  EXPECT_TRUE(k.has_value());
  return k.value_or(signing::PublicKey{});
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
