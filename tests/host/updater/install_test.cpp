// The updater's install path end to end, with the network replaced by bytes in memory: only a
// package signed with the build's key, unchanged, and signed for the offered version replaces the
// program; every other case leaves the old file as it was and nothing beside it.
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "fixture.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace ilvara::test {
namespace {

using namespace ilvara::host;
using namespace ilvara::host::updater;

// The Install tests run a real Updater over a scratch directory of test keys, a package and a
// small program file, with network, restart and package tool supplied as callbacks. A test fills
// FakeNetwork with a manifest and package bytes, calls check() for an offer, then passes the
// offer's rid to download_and_install(), where nullopt means success. The outcome is judged from
// the disk and from what the callbacks recorded. Keys and package must exist before anything is
// signed or config() is called. One separate test covers how a packaged copy is recognised.
constexpr char kEndpoint[] = "https://updates.test/linux.json";
constexpr char kPackageUrl[] = "https://updates.test/ilvara-control-0.2.0";

// The signature travels inside the manifest, next to the URL. The entry is keyed by
// this_platform(), the same value config() gives the updater, so the lookup matches on whatever
// machine runs the test.
std::string manifest(const std::string& version, const std::string& signature) {
  nlohmann::json m;
  m["version"] = version;
  m["notes"] = "Исправления";
  m["pub_date"] = "2026-12-01T10:00:00Z";
  m["platforms"][this_platform()] = {{"url", kPackageUrl}, {"signature", signature}};
  return m.dump();
}

// Serves fixed answers by URL and counts the requests.
struct FakeNetwork {
  std::map<std::string, std::string> answers;
  std::map<std::string, int> requests;
  // The returned function keeps a pointer to this object, so the FakeNetwork must outlive it.
  // Answers are looked up at each request, so a test may change them after the Updater is built.
  // An empty optional means success, a text is the failure; the limits are ignored.
  Fetch fetch() {
    return [this](const std::string& url, const FetchLimits&, const Sink& sink, const Progress& progress) {
      // Counted before the lookup, so a request that ends in a 404 counts too.
      ++requests[url];
      const auto it = answers.find(url);
      if (it == answers.end()) return std::optional<std::string>("404 for " + url);
      // In two pieces, as a network would.
      const std::string& body = it->second;
      const std::size_t half = body.size() / 2;
      // The second piece is sent only if the sink took the first. For the 300017-byte package the
      // pieces are 150008 and 150009 bytes.
      if (!sink(std::string_view(body).substr(0, half)) || !sink(std::string_view(body).substr(half))) {
        return std::optional<std::string>("sink refused");
      }
      if (progress) progress(body.size(), body.size());
      return std::optional<std::string>();
    };
  }
};

class Install : public ::testing::Test {
 protected:
  fs::path dir, app;
  fs::path program;
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape. The explicit length 17 is that one byte plus the 16 characters after it.
  std::string package = std::string("\x7f" "ELF new program ", 17) + std::string(300000, 'n');
  FakeNetwork net;
  PrintGate gate;
  int restarts = 0;

  void SetUp() override {
    dir = scratch_dir("ilvara-updater");
    make_keys(dir);
    // The package lies outside app, so a listing of app shows only the program and whatever the
    // updater left there.
    write_file(dir / "package", package);
    app = dir / "app";
    program = make_program(app);
  }
  void TearDown() override { fs::remove_all(dir); }

  Config config() {
    Config c;
    c.endpoints = {kEndpoint};
    c.key = public_key(dir, "a");
    c.current_version = "0.1.13";
    c.platform = this_platform();
    return c;
  }

  // Sets neither download_dir nor system_install, so the updater replaces the program file itself.
  // The callbacks hold this fixture and read program when called; the gate is shared by pointer,
  // so a test can block an install from outside.
  Updater updater() {
    Config c = config();
    Effects e;
    e.fetch = net.fetch();
    e.program = [this] { return std::optional<fs::path>(program); };
    e.restart = [this](const fs::path& started) {
      EXPECT_EQ(started, program);
      ++restarts;
      return std::optional<std::string>();
    };
    e.gate = &gate;
    return Updater(c, e);
  }

  // Checks, then installs what was offered; the install's failure text, or nullopt.
  std::optional<std::string> check_and_install(Updater& u) {
    auto found = u.check(15000);
    // check() returns a variant: get_if gives null when it holds something other than the optional
    // offer, and the optional itself is empty when nothing newer is available.
    const auto* offer = std::get_if<std::optional<Offer>>(&found);
    EXPECT_TRUE(offer && *offer) << "no offer";
    // EXPECT_TRUE does not stop the function, so this return keeps the next line from
    // dereferencing a missing offer.
    if (!offer || !*offer) return "no offer";
    return u.download_and_install((*offer)->rid, {});
  }
};

TEST_F(Install, OnlyTheUntouchedPackageSignedForTheOfferedVersionReplacesTheProgram) {
  const std::string good = sign(dir, "a", dir / "package", "timestamp:1\tversion:0.2.0");
  std::string changed = package;
  // Flips one bit of an 'n' in the middle, making it 'o'. The length stays the same, so a size
  // comparison could not catch it.
  changed[changed.size() / 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    bool installs;
  } cases[] = {
      {"good package", package, good, true},
      {"one byte changed", changed, good, false},
      {"signed with another key", package, sign(dir, "b", dir / "package", "version:0.2.0"), false},
      {"valid signature for another version (a replayed old build)", package,
       sign(dir, "a", dir / "package", "timestamp:1\tversion:0.1.9"), false},
      {"unknown algorithm", package, with_algorithm(good, "EX"), false},
      {"truncated signature", package, good.substr(0, good.size() / 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the old program again, since the first one replaces it.
    program = make_program(app);
    restarts = 0;
    // The manifest says 0.2.0 in each case, so a signature made for 0.1.9 disagrees with the offer
    // although it is valid for these bytes.
    net.answers = {{kEndpoint, manifest("0.2.0", c.signature)}, {kPackageUrl, c.served}};
    // The running process holds the old file open; it must keep reading the old bytes.
    const int running = ::open(program.c_str(), O_RDONLY);
    ASSERT_GE(running, 0);

    Updater u = updater();
    const auto failure = check_and_install(u);
    EXPECT_EQ(!failure.has_value(), c.installs) << failure.value_or("");
    EXPECT_EQ(read_file(program), c.installs ? package : "old program\n");
    EXPECT_EQ(names_in(app), std::set<std::string>{"ilvara-control"}) << "nothing left beside the program";
    EXPECT_EQ(restarts, c.installs ? 1 : 0);
    if (c.installs) {
      // The new file must carry the execute bit, or the restart could not run it.
      EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    // "old program\n" is exactly 12 bytes, leaving no terminator, hence the explicit length below.
    // Writing over the old file in place would show new bytes through this descriptor; putting a
    // new file under the name leaves the open one intact.
    char old[12] = {};
    EXPECT_EQ(::pread(running, old, sizeof old, 0), 12);
    EXPECT_EQ(std::string(old, 12), "old program\n");
    ::close(running);
  }
}

// An installed copy: the package tool is handed the downloaded .deb only once it has passed the same
// checks, the program file is never touched by the updater, and the download goes once handed over.
TEST_F(Install, ThePackageToolOfAnInstalledCopyGetsOnlyTheVerifiedPackage) {
  const std::string good = sign(dir, "a", dir / "package", "timestamp:1\tversion:0.2.0");
  const fs::path downloads = dir / "cache" / "updates";
  struct Case {
    const char* what;
    std::string signature;
    std::optional<std::string> tool_says;  // the package tool's failure (the user declined), if any
    bool installs;
  } cases[] = {
      {"verified and installed", good, std::nullopt, true},
      {"verified, the user declines", good, "pkexec: dismissed", false},
      {"signed with another key", sign(dir, "b", dir / "package", "version:0.2.0"), std::nullopt, false},
      {"signed for another version", sign(dir, "a", dir / "package", "version:0.1.9"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program = make_program(app);
    restarts = 0;
    net.answers = {{kEndpoint, manifest("0.2.0", c.signature)}, {kPackageUrl, package}};
    std::vector<std::string> handed;
    Effects e;
    e.fetch = net.fetch();
    e.program = [this] { return std::optional<fs::path>(program); };
    e.restart = [this](const fs::path&) { return ++restarts, std::optional<std::string>(); };
    e.download_dir = downloads;
    e.system_install = [&](const fs::path& file) {
      EXPECT_EQ(file.parent_path(), downloads);
      EXPECT_EQ(file.extension(), ".deb");
      // Read here, inside the callback, because the download is gone by the time
      // download_and_install() returns.
      handed.push_back(read_file(file));
      return c.tool_says;
    };
    Updater u(config(), e);
    const auto failure = check_and_install(u);
    EXPECT_EQ(!failure.has_value(), c.installs) << failure.value_or("");
    // Not the same as installs: when the user declines, the package was verified and handed over
    // once, yet there is no restart.
    const bool verified = c.signature == good;
    EXPECT_EQ(handed, verified ? std::vector<std::string>{package} : std::vector<std::string>{});
    EXPECT_EQ(read_file(program), "old program\n");
    EXPECT_EQ(names_in(app), std::set<std::string>{"ilvara-control"});
    // fs::is_empty throws if the path does not exist, so the directory itself must be there even
    // after a refused package.
    EXPECT_TRUE(fs::is_empty(downloads)) << "the download outlived its install";
    EXPECT_EQ(restarts, c.installs ? 1 : 0);
  }
}

TEST(InstalledCopy, IsTheProgramInABinBesideThePackagesDesktopEntry) {
  const fs::path root = scratch_dir("ilvara-installed");
  const fs::path entry = root / "usr/share/applications/ru.ilvara.control.desktop";
  fs::create_directories(root / "usr/bin");
  fs::create_directories(entry.parent_path());
  fs::create_directories(root / "build/src/lib");
  write_file(root / "usr/bin/ilvara-control", "program");
  write_file(root / "build/src/lib/ilvara-control", "program");
  EXPECT_FALSE(installed_by_package(root / "usr/bin/ilvara-control"));  // no desktop entry yet
  write_file(entry, "[Desktop Entry]\n");
  EXPECT_TRUE(installed_by_package(root / "usr/bin/ilvara-control"));
  // The desktop entry exists under the same root by now, but not at the place that belongs to this
  // program's own directory, so a build tree does not count as installed.
  EXPECT_FALSE(installed_by_package(root / "build/src/lib/ilvara-control"));
  fs::remove_all(root);
}

TEST_F(Install, AnAbandonedStagedPackageOfAnEarlierRunIsRemovedAndNothingElse) {
  // What a crash in the middle of a download leaves, beside files that only look alike.
  const auto age = [&](const std::string& name, std::chrono::hours by) {
    write_file(app / name, "partial");
    // Set after the write, because writing moves the modification time to now.
    fs::last_write_time(app / name, fs::file_time_type::clock::now() - by);
  };
  age(".ilvara-control.update-Ab12Cd", std::chrono::hours(3));     // abandoned: goes
  age(".ilvara-control.update-Xy34Zw", std::chrono::hours(0));     // being written now: stays
  age(".ilvara-control.update-toolong1", std::chrono::hours(3));   // not our pattern: stays
  age("notes.update-Ab12Cd", std::chrono::hours(3));               // another file's: stays
  // The bad signature makes this install fail, which shows that the old leftover is cleared even
  // then and that this run's own download leaves nothing either.
  net.answers = {{kEndpoint, manifest("0.2.0", "not a signature")}, {kPackageUrl, package}};
  Updater u = updater();
  EXPECT_TRUE(check_and_install(u).has_value());
  EXPECT_EQ(names_in(app), (std::set<std::string>{"ilvara-control", ".ilvara-control.update-Xy34Zw",
                                                   ".ilvara-control.update-toolong1", "notes.update-Ab12Cd"}));
  EXPECT_EQ(read_file(program), "old program\n");
}

TEST_F(Install, RefusedWhilePrintWorkRunsAndTheSameOfferInstallsAfterwards) {
  net.answers = {{kEndpoint, manifest("0.2.0", sign(dir, "a", dir / "package", "version:0.2.0"))},
                 {kPackageUrl, package}};
  Updater u = updater();
  auto found = u.check(15000);
  ASSERT_TRUE(std::get<std::optional<Offer>>(found).has_value());
  const auto rid = std::get<std::optional<Offer>>(found)->rid;
  {
    // The print work lasts as long as this object; the closing brace ends it and lets the second
    // attempt through with the same rid.
    const auto printing = gate.enter_print();
    EXPECT_EQ(u.download_and_install(rid, {}), std::optional<std::string>(kPrintWorkRunning));
  }
  // The check made before the refusal asked only for the manifest, which is counted under its own
  // URL.
  EXPECT_EQ(net.requests[kPackageUrl], 0) << "nothing is downloaded while printing";
  EXPECT_EQ(read_file(program), "old program\n");
  EXPECT_EQ(u.download_and_install(rid, {}), std::nullopt);
  EXPECT_EQ(read_file(program), package);
  EXPECT_EQ(restarts, 1);
}

TEST_F(Install, OffersOnlyANewerVersionAndForgetsClosedOffers) {
  const std::string sig = sign(dir, "a", dir / "package", "version:0.2.0");
  // Versions compare by number, not as text: as text "0.1.2" sorts after "0.1.13", but 2 is less
  // than 13, so it is older. A pre-release ranks below the release of the same number.
  struct Case {
    const char* what;
    std::string version;
    bool offered;
  } cases[] = {
      {"newer minor", "0.2.0", true},
      {"newer patch", "0.1.14", true},
      {"same version", "0.1.13", false},
      {"older", "0.1.2", false},
      {"pre-release of the running version", "0.1.13-rc.1", false},
  };
  for (const auto& c : cases) {
    net.answers = {{kEndpoint, manifest(c.version, sig)}};
    Updater u = updater();
    auto found = u.check(15000);
    // A version that is not newer is no failure: check() still returns the offer alternative, only
    // empty.
    ASSERT_TRUE(std::holds_alternative<std::optional<Offer>>(found)) << c.what;
    const auto& offer = std::get<std::optional<Offer>>(found);
    EXPECT_EQ(offer.has_value(), c.offered) << c.what;
    if (offer) {
      EXPECT_EQ(offer->version, c.version);
      EXPECT_EQ(offer->current_version, "0.1.13");
      EXPECT_TRUE(u.close(offer->rid));
      EXPECT_NE(u.download_and_install(offer->rid, {}), std::nullopt) << "a closed handle installs nothing";
    }
  }
  EXPECT_EQ(read_file(program), "old program\n");
}

}  // namespace
}  // namespace ilvara::test
