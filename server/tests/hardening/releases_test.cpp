// The release check on a large installer: eight checks at once of a 128 MiB installer keep the service's
// resident memory under 64 MiB above where it was (the file is read once, in pieces, for the signature and the
// checksum together), and each of them still gives the checksum of the whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "areas/admin_platform.h"
#include "common/crypto.h"
#include "hardening/wire.h"
#include "minisign_tool.h"
#include "pilot_server.h"

namespace ilvara::server::test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1024 * 1024;

TEST(ReleaseCheck, ALargeInstallerIsCheckedInPiecesByEveryCheckAtOnce) {
  const fs::path keys = ilvara::test::make_temp_dir("ilvara-release-load");
  const fs::path release = keys / "release";
  fs::create_directories(release);
  ilvara::test::make_key_pair(keys, "trusted");
  const std::string name = "ilvara-control-2.0.0.AppImage";
  common::Sha256 whole;
  {
    std::ofstream out(release / name, std::ios::binary);
    std::string block(kMiB, '\0');
    for (int i = 0; i < 128; ++i) {
      for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      whole.update(block);
    }
  }
  const std::string sha256 = whole.hex();
  ilvara::test::sign_file(keys / "trusted.key", release / name, release / (name + ".minisig"),
                          "version:2.0.0 file:" + name);
  Platform p({"--release-dir", release.string(), "--release-pubkey", (keys / "trusted.pub").string()});
  Server& s = p.s();
  const int64_t base = peak_resident_bytes(s.pid());
  std::vector<std::thread> checks;
  std::vector<Json> answers(8);
  for (int i = 0; i < 8; ++i)
    checks.emplace_back([&, i] { answers[i] = s.call("GET", "/admin/releases", std::nullopt, p.admin.token).json; });
  for (auto& t : checks) t.join();
  for (const Json& a : answers) {
    ASSERT_EQ(a["current"]["status"], "verified") << a.dump();
    EXPECT_EQ(a["current"]["release"]["sha256"], sha256);
    EXPECT_EQ(a["current"]["release"]["bytes"], 128 * kMiB);
  }
  EXPECT_LT(peak_resident_bytes(s.pid()) - base, 64 * kMiB);
  fs::remove_all(keys);
}

}  // namespace
}  // namespace ilvara::server::test
