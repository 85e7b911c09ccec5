// The release installer check and the registry of checked versions, with keys and signatures made by Debian's
// minisign tool while the test runs (no private key lives in the repository).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "admin_platform.h"
#include "common/crypto.h"
#include "minisign_tool.h"
#include "pilot_server.h"
#include "signing/minisign.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

namespace fs = std::filesystem;

using ilvara::test::make_key_pair;
using ilvara::test::read_file;
using ilvara::test::sign_file;
using ilvara::test::write_file;

// Two key pairs ("trusted", whose public key the service is given, and "other"), a release directory, and the
// service with its administrators.
class Releases : public ::testing::Test {
 protected:
  // Holds both key pairs and, beneath them, the release directory, so a single remove_all clears
  // everything.
  fs::path keys{ilvara::test::make_temp_dir("ilvara-release-keys")};
  // Members are initialised in order of declaration, so this must stay below keys, from which its
  // path is built.
  fs::path release{keys / "release"};

  // Runs before each test, so each one has its own keys, service and registry. The keys come first
  // because the service is started with the path of trusted.pub.
  void SetUp() override {
    fs::create_directories(release);
    make_key_pair(keys, "trusted");
    make_key_pair(keys, "other");
    platform = std::make_unique<Platform>(std::vector<std::string>{
        "--release-dir", release.string(), "--release-pubkey", (keys / "trusted.pub").string()});
  }
  void TearDown() override {
    // The platform goes before the directory that holds its public key and release files.
    platform.reset();
    fs::remove_all(keys);
  }

  // Puts an installer with these bytes into the release directory, signed with `key` and this trusted comment,
  // which binds the file to its name ("file:NAME") unless it names a file itself.
  void offer(const std::string& name, const std::string& bytes, const std::string& comment,
             const std::string& key = "trusted") {
    // The bytes are written before signing because the signature is made from the file on disk.
    write_file(release / name, bytes);
    // For ilvara.AppImage, "version:1.2.3" becomes "version:1.2.3 file:ilvara.AppImage". A comment
    // that already contains "file:" is signed as given, which lets a test bind the signature to
    // another name.
    const std::string bound = comment.find("file:") == std::string::npos ? comment + " file:" + name : comment;
    sign_file(keys / (key + ".key"), release / name, release / (name + ".minisig"), bound);
  }
  // Removes the entries but not the directory itself, whose path the running service was given.
  void clear() {
    for (const auto& e : fs::directory_iterator(release)) fs::remove(e.path());
  }

  // Sends a new request at each call, so it reports on the files as they are now; the tests swap
  // them without a restart.
  Json current() { return get()["current"]; }
  Json get() {
    Reply r = platform->s().call("GET", "/admin/releases", std::nullopt, platform->admin.token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }
  // Returns the whole reply without checking it, because many callers expect a refusal.
  Reply confirm(const std::string& version, const std::string& sha256) {
    return platform->s().call("POST", "/admin/releases/verify", Json{{"version", version}, {"sha256", sha256}},
                              platform->admin.token);
  }

  std::unique_ptr<Platform> platform;
};

// The literal is split because a hex escape takes in every hex digit that follows, and the E of
// ELF is one. The length 15 covers the 0x7f byte, 13 visible characters and blanks, and the
// newline; with the filler the installer has 100015 bytes.
const std::string kInstaller = std::string("\x7f" "ELF installer\n", 15) + std::string(100000, 'i');

TEST_F(Releases, OnlyAnInstallerSignedWithTheTrustedKeyAndNamingItsVersionVerifies) {
  // An empty directory is "missing", a different state from "invalid".
  EXPECT_EQ(current()["status"], "missing");

  // Further words beside the version, such as the build number, do not spoil the check.
  offer("ilvara-1.2.3.AppImage", kInstaller, "version:1.2.3 build 7");
  Json good = current();
  ASSERT_EQ(good["status"], "verified") << good.dump();
  EXPECT_EQ(good["release"]["version"], "1.2.3");
  EXPECT_EQ(good["release"]["filename"], "ilvara-1.2.3.AppImage");
  EXPECT_EQ(good["release"]["bytes"], kInstaller.size());
  EXPECT_EQ(good["release"]["sha256"], common::sha256_hex(kInstaller));
  auto key = signing::read_public_key(read_file(keys / "trusted.pub"));
  ASSERT_TRUE(key);
  EXPECT_EQ(good["release"]["publicKeyFingerprint"], signing::fingerprint(*key));
  EXPECT_TRUE(good["checkedAt"].is_string());

  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case invalid[] = {
      {"one byte changed after signing",
       [&] {
         offer("ilvara.AppImage", kInstaller, "version:1.2.3");
         std::string changed = kInstaller;
         // Flips the lowest bit of one filler byte, turning 'i' into 'h'. The length stays the
         // same, so only the content can give the change away.
         changed[500] ^= 1;
         write_file(release / "ilvara.AppImage", changed);
       }},
      {"signed with another key", [&] { offer("ilvara.AppImage", kInstaller, "version:1.2.3", "other"); }},
      {"no version in the signed comment", [&] { offer("ilvara.AppImage", kInstaller, "build 7"); }},
      {"two versions in the signed comment", [&] { offer("ilvara.AppImage", kInstaller, "version:1.2.3 version:1.2.4"); }},
      {"signed as another file (another system's installer renamed)",
       [&] { offer("ilvara.AppImage", kInstaller, "version:1.2.3 file:ilvara-setup-1.2.3.exe"); }},
      {"no signature file", [&] { write_file(release / "ilvara.AppImage", kInstaller); }},
      {"a truncated signature",
       [&] {
         offer("ilvara.AppImage", kInstaller, "version:1.2.3");
         std::string sig = read_file(release / "ilvara.AppImage.minisig");
         write_file(release / "ilvara.AppImage.minisig", sig.substr(0, sig.size() / 2));
       }},
      {"two installers",
       [&] {
         // Both are signed with the trusted key under their own names; it is the presence of two
         // that must be refused.
         offer("ilvara-1.AppImage", kInstaller, "version:1");
         offer("ilvara-2.AppImage", kInstaller, "version:2");
       }},
  };
  for (const Case& c : invalid) {
    // All eight cases run the same expectations, so the label is needed to tell which one failed.
    SCOPED_TRACE(c.what);
    // A file left from the case before could make this one invalid for the wrong reason.
    clear();
    c.arrange();
    Json r = current();
    EXPECT_EQ(r["status"], "invalid") << r.dump();
    EXPECT_FALSE(r.contains("release")) << r.dump();
    EXPECT_FALSE(r["message"].get<std::string>().empty());
  }
}

TEST_F(Releases, AVersionIsRegisteredOnceWithTheChecksumTheAdministratorSaw) {
  offer("ilvara-1.2.3.AppImage", kInstaller, "version:1.2.3");
  const std::string sha = common::sha256_hex(kInstaller);

  // Only exactly what the check shows now is registered.
  expect_error(confirm("1.2.3", common::sha256_hex("something else")), 409, "release_changed");
  expect_error(confirm("1.2.4", sha), 409, "release_changed");
  // A malformed checksum is an input error with 400, not a mismatch with 409.
  expect_error(confirm("1.2.3", "not a checksum"), 400, "invalid_input");
  EXPECT_TRUE(get()["items"].empty());

  Reply first = confirm("1.2.3", sha);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["registered"], true);
  EXPECT_EQ(first.json["release"]["version"], "1.2.3");
  Json items = get()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["sha256"], sha);
  EXPECT_EQ(items[0]["firstVerifiedAt"], items[0]["lastVerifiedAt"]);

  // Long enough for the two times to differ even if they are kept in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Reply again = confirm("1.2.3", sha);
  ASSERT_EQ(again.status, 200) << again.body;
  // The repeat adds no entry; it only moves the time of the last check.
  EXPECT_EQ(again.json["registered"], false);
  Json touched = get()["items"];
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0]["firstVerifiedAt"], items[0]["firstVerifiedAt"]);
  EXPECT_NE(touched[0]["lastVerifiedAt"], items[0]["lastVerifiedAt"]);

  // Another file signed for the same version verifies, but the registry keeps the first checksum.
  clear();
  const std::string rebuilt = kInstaller + "rebuilt";
  offer("ilvara-1.2.3.AppImage", rebuilt, "version:1.2.3");
  ASSERT_EQ(current()["status"], "verified");
  expect_error(confirm("1.2.3", common::sha256_hex(rebuilt)), 409, "release_conflict");
  Json kept = get()["items"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["sha256"], sha);
  // The refused confirmation must not count as a check of the registered version either.
  EXPECT_EQ(kept[0]["lastVerifiedAt"], touched[0]["lastVerifiedAt"]);

  // A file that fails the check is never registered.
  clear();
  offer("ilvara-1.2.4.AppImage", kInstaller, "version:1.2.4", "other");
  // Version and checksum both match the file, so the refusal comes from the signing key alone and
  // has its own error code.
  expect_error(confirm("1.2.4", sha), 409, "release_not_verified");

  clear();
  offer("ilvara-1.2.4.AppImage", rebuilt, "version:1.2.4");
  // These bytes were refused for 1.2.3 but are accepted for 1.2.4: the conflict belongs to the
  // version, not to the checksum.
  Reply next = confirm("1.2.4", common::sha256_hex(rebuilt));
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.json["registered"], true);
  EXPECT_EQ(get()["items"].size(), 2u);

  Json journal = platform->s().call("GET", "/admin/audit", std::nullopt, platform->admin.token).json;
  int checks = 0;
  for (const Json& e : journal)
    if (e["action"] == "release.verified") {
      ++checks;
      EXPECT_EQ(e["userId"], platform->admin.user_id);
    }
  // The three are the first confirmation of 1.2.3, its repeat and that of 1.2.4. Refused
  // confirmations leave no such entry, while the repeat does although it registered nothing new.
  EXPECT_EQ(checks, 3) << journal.dump();
}

}  // namespace
}  // namespace ilvara::server::test
