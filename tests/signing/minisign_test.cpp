#include "signing/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace ilvara::signing;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string run_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A directory with two key pairs made by the minisign tool and a package signed by the first.
class Signer : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ilvara-signing-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    for (const char* name : {"a", "b"}) {
      const std::string cmd = std::string(ILVARA_MINISIGN) + " -G -W -q -p " + run_quoted(dir / (std::string(name) + ".pub")) +
                              " -s " + run_quoted(dir / (std::string(name) + ".key")) + " >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    write(dir / "package", std::string("ELF\x7f program bytes\n", 19) + std::string(200000, 'x'));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Signs `file` with key `name`; `legacy` signs the file itself instead of its hash.
  std::string sign(const std::string& name, const fs::path& file, const std::string& comment, bool legacy = false) {
    const fs::path sig = dir / (file.filename().string() + "." + name + ".minisig");
    const std::string cmd = std::string(ILVARA_MINISIGN) + " -S -q" + (legacy ? " -l" : "") + " -s " +
                            run_quoted(dir / (name + ".key")) + " -x " + run_quoted(sig) + " -t '" + comment + "' -m " +
                            run_quoted(file) + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read(sig);
  }

  PublicKey key(const std::string& name) {
    auto k = read_public_key(read(dir / (name + ".pub")));
    EXPECT_TRUE(k.has_value());
    return k.value_or(PublicKey{});
  }
};

// The signature line with its first two bytes (the algorithm) replaced.
std::string with_algorithm(const std::string& sig, const char* alg) {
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

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Signer, OnlyAnUntouchedPackageWithItsOwnKeyAndCommentVerifies) {
  const std::string package = read(dir / "package");
  const std::string good = sign("a", dir / "package", "timestamp:1\tversion:1.4.0");
  const std::string legacy = sign("a", dir / "package", "version:1.4.0", /*legacy=*/true);
  const std::string by_b = sign("b", dir / "package", "version:1.4.0");
  std::string changed = package;
  changed[changed.size() / 2] ^= 0x01;

  struct Case {
    const char* what;
    std::string signature;
    std::string message;
    bool ok;
  } cases[] = {
      {"signed hash, untouched", good, package, true},
      {"legacy form, untouched", legacy, package, true},
      {"one byte changed", good, changed, false},
      {"one byte changed, legacy form", legacy, changed, false},
      {"signed by another key", by_b, package, false},
      {"trusted comment edited to another version", replaced(good, "version:1.4.0", "version:9.4.0"), package, false},
      {"unknown algorithm", with_algorithm(good, "EX"), package, false},
      {"hashed signature relabelled as legacy", with_algorithm(good, "Ed"), package, false},
      {"truncated signature", good.substr(0, good.size() / 2), package, false},
      {"empty signature file", "", package, false},
      {"text after the signature", good + "more\n", package, false},
  };
  const PublicKey a = key("a");
  for (const auto& c : cases) {
    const Verification v = verify(a, c.signature, c.message);
    EXPECT_EQ(v.ok, c.ok) << c.what << ": " << v.error;
    if (c.ok) {
      EXPECT_EQ(signed_version(v.trusted_comment), "1.4.0") << c.what;
    } else {
      EXPECT_FALSE(v.error.empty()) << c.what;
      EXPECT_TRUE(v.trusted_comment.empty()) << c.what;
    }
    // The file form agrees with the in-memory form.
    write(dir / "candidate", c.message);
    EXPECT_EQ(verify_file(a, c.signature, dir / "candidate").ok, c.ok) << c.what << " (file)";
  }
  EXPECT_FALSE(verify_file(a, good, dir / "missing").ok);
}

TEST_F(Signer, KeysReadAsMinisignWritesThem) {
  const std::string file = read(dir / "a.pub");
  const auto from_file = read_public_key(file);
  ASSERT_TRUE(from_file);
  // The tool names the key id in the comment line, without leading zeros.
  const std::string named = "minisign public key ";
  ASSERT_NE(file.find(named), std::string::npos) << file;
  EXPECT_EQ(std::stoull(file.substr(file.find(named) + named.size(), 16), nullptr, 16),
            std::stoull(key_id_text(*from_file), nullptr, 16))
      << file;
  EXPECT_EQ(key_id_text(*from_file).size(), 16u);
  const std::string key_line = file.substr(file.find('\n') + 1);
  const auto from_line = read_public_key(key_line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(fingerprint(*from_line), fingerprint(*from_file));
  EXPECT_EQ(fingerprint(*from_file).size(), 64u);
  EXPECT_NE(fingerprint(*from_file), fingerprint(key("b")));

  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"), key_line + key_line,
                                key_line.substr(0, 20), std::string("not base64 at all")}) {
    EXPECT_FALSE(read_public_key(bad)) << bad;
  }
}

TEST(SignedVersion, OneCleanVersionToken) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1700000000\tfile:ilvara-control\tversion:1.4.0", "1.4.0"},
      {"version:2.0.0-rc.1+build5", "2.0.0-rc.1+build5"},
      {"timestamp:1700000000\tfile:ilvara-control", std::nullopt},
      {"version:1.0.0 version:1.0.1", std::nullopt},
      {"version:", std::nullopt},
      {"version:1.0;rm", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_version(c.comment), c.version) << c.comment;
}

}  // namespace
