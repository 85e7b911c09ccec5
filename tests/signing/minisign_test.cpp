/*
 * Checks signature verification and key reading against files made by the minisign tool itself, so
 * the format is tested against its real writer. The Signer fixture builds a fresh directory with
 * two key pairs and a package for each test; the tests sign that package, alter the signature text
 * or the bytes, and expect verify and verify_file to agree. The version is read from the trusted
 * comment, which is filled in only after a successful verification.
 */
#include "signing/minisign.h"

#include "minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace ilvara::signing;
using ilvara::test::make_key_pair;
using ilvara::test::read_file;
using ilvara::test::sign_file;
using ilvara::test::with_algorithm;
using ilvara::test::write_file;

namespace {

// A directory with two key pairs made by the minisign tool and a package signed by the first.
class Signer : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "ilvara-signing-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    make_key_pair(dir, "a");
    make_key_pair(dir, "b");
    // The explicit length 19 covers the whole literal; the filler brings the package to 200019
    // bytes.
    write_file(dir / "package", std::string("ELF\x7f program bytes\n", 19) + std::string(200000, 'x'));
  }
  void TearDown() override { fs::remove_all(dir); }

  // Signs `file` with key `name`; `legacy` signs the file itself instead of its hash.
  std::string sign(const std::string& name, const fs::path& file, const std::string& comment, bool legacy = false) {
    // The signature's path depends on the file and key alone, so signing again with the same key
    // reuses it. Tests therefore keep the returned text.
    return sign_file(dir / (name + ".key"), file, dir / (file.filename().string() + "." + name + ".minisig"), comment,
                     legacy);
  }

  PublicKey key(const std::string& name) {
    auto k = read_public_key(read_file(dir / (name + ".pub")));
    // ASSERT_TRUE would not compile here, since it returns void; an empty key is handed back after
    // the failure is recorded.
    EXPECT_TRUE(k.has_value());
    return k.value_or(PublicKey{});
  }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Without this check a missing substring would leave the text unaltered, and the case would no
  // longer test an edit. Only the first match is replaced.
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(Signer, OnlyAnUntouchedPackageWithItsOwnKeyAndCommentVerifies) {
  const std::string package = read_file(dir / "package");
  const std::string good = sign("a", dir / "package", "timestamp:1\tversion:1.4.0");
  const std::string legacy = sign("a", dir / "package", "version:1.4.0", /*legacy=*/true);
  const std::string by_b = sign("b", dir / "package", "version:1.4.0");
  std::string changed = package;
  // Flips the lowest bit of one filler byte, "x" to "y", leaving the length as it was.
  changed[changed.size() / 2] ^= 0x01;

  // The edited comment leaves the package's own signature valid, so it is the second signature,
  // over the comment, that must catch it. Relabelling as "Ed" makes a signature of the hash be
  // checked against the file itself.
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
      // A failed check must not hand out a comment, or a caller could read a version that nobody
      // signed.
      EXPECT_TRUE(v.trusted_comment.empty()) << c.what;
    }
    // The file form agrees with the in-memory form.
    write_file(dir / "candidate", c.message);
    EXPECT_EQ(verify_file(a, c.signature, dir / "candidate").ok, c.ok) << c.what << " (file)";
  }
  // An unreadable file is a failed verification.
  EXPECT_FALSE(verify_file(a, good, dir / "missing").ok);
}

TEST_F(Signer, KeysReadAsMinisignWritesThem) {
  const std::string file = read_file(dir / "a.pub");
  const auto from_file = read_public_key(file);
  ASSERT_TRUE(from_file);
  // The tool names the key id in the comment line, without leading zeros.
  const std::string named = "minisign public key ";
  ASSERT_NE(file.find(named), std::string::npos) << file;
  // Comparing as numbers evens out the leading zeros the tool drops; key_id_text pads to 16
  // digits.
  EXPECT_EQ(std::stoull(file.substr(file.find(named) + named.size(), 16), nullptr, 16),
            std::stoull(key_id_text(*from_file), nullptr, 16))
      << file;
  EXPECT_EQ(key_id_text(*from_file).size(), 16u);
  // What follows the first newline is the bare key line, which must read as the same key without
  // its comment.
  const std::string key_line = file.substr(file.find('\n') + 1);
  const auto from_line = read_public_key(key_line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(fingerprint(*from_line), fingerprint(*from_file));
  EXPECT_EQ(fingerprint(*from_file).size(), 64u);
  EXPECT_NE(fingerprint(*from_file), fingerprint(key("b")));

  // Two key lines in a row are refused too, rather than the first one being taken.
  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"), key_line + key_line,
                                key_line.substr(0, 20), std::string("not base64 at all")}) {
    EXPECT_FALSE(read_public_key(bad)) << bad;
  }
}

TEST(SignedVersion, OneCleanVersionToken) {
  // The token has to stand alone between tabs or spaces, so "myversion:" does not count. Two
  // versions give none instead of a choice between them, and a character such as ";" voids the
  // whole token rather than ending it at "1.0".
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
