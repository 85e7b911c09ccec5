// The updater over real HTTPS: loopback servers whose certificates come from a CA made here and
// trusted only through the updater's trust setting. A newer version is offered, the same or an
// older one is not; an unknown CA, a wrong host name and a redirect to http are refused; a stalled
// or oversized package fails and replaces nothing.
#include <memory>

#include "fixture.h"
#include "pilot_server.h"
#include "updater/updater.h"

namespace ilvara::test {
namespace {

using namespace ilvara::host;
using namespace ilvara::host::updater;

// Runs through the shell, so paths in the arguments must be quoted by the caller. The tool's
// output is dropped, and a failure shows the command instead. ASSERT leaves only this helper; the
// caller carries on.
void openssl(const std::string& args) {
  const std::string cmd = std::string(ILVARA_OPENSSL) + " " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A CA named `ca` (files ca.pem, ca.key) in `dir`.
void make_ca(const fs::path& dir, const std::string& ca) {
  // CA:TRUE and keyCertSign are what allow this certificate to issue others. The key is left
  // without a passphrase, so that no step stops to ask for one.
  openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + ca +
          "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
          quoted(dir / (ca + ".key")) + " -out " + quoted(dir / (ca + ".pem")));
}

// A server certificate `name` for `alt_names` issued by `ca`.
void make_server_cert(const fs::path& dir, const std::string& name, const std::string& ca, const std::string& alt_names) {
  // The alternative names decide which hosts the certificate is good for. They are kept in a file
  // because signing takes the extensions from there, not from the request.
  write_file(dir / (name + ".ext"), "subjectAltName=" + alt_names + "\nextendedKeyUsage=serverAuth\n");
  openssl("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout " +
          quoted(dir / (name + ".key")) + " -out " + quoted(dir / (name + ".csr")));
  // Needs the files of make_ca for the same CA, and creates the CA's serial number file if there
  // is none yet.
  openssl("x509 -req -days 2 -in " + quoted(dir / (name + ".csr")) + " -CA " + quoted(dir / (ca + ".pem")) +
          " -CAkey " + quoted(dir / (ca + ".key")) + " -CAcreateserial -extfile " + quoted(dir / (name + ".ext")) +
          " -out " + quoted(dir / (name + ".pem")));
}

// An update manifest with an entry for this platform alone. The signature is the whole text of the
// signature file; dump() escapes its line breaks.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json m;
  m["version"] = version;
  m["platforms"][this_platform()] = {{"url", url}, {"signature", signature}};
  return m.dump();
}

// The keys, certificates and three servers are made once for all tests, being slow to set up and
// not changed by them. The program to be replaced is new for each test.
class Https : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline std::unique_ptr<PilotServer> good, untrusted, wrong_host;
  static inline std::string package;

  static void SetUpTestSuite() {
    dir = scratch_dir("ilvara-updater-https");
    make_ca(dir, "test-ca");
    make_ca(dir, "other-ca");
    // Each bad server has one thing wrong. "untrusted" has the right names but the other CA,
    // "wrong-host" the right CA but a name that does not cover 127.0.0.1.
    make_server_cert(dir, "good", "test-ca", "IP:127.0.0.1,DNS:localhost");
    make_server_cert(dir, "untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost");
    make_server_cert(dir, "wrong-host", "test-ca", "DNS:other.example");
    make_keys(dir);
    package = std::string("\x7f" "ELF new program ", 17) + std::string(200000, 'n');
    // 17 + 200000 = 200017 bytes, well under the 1 MiB that updater() allows for a package.
    write_file(dir / "package", package);
    auto start = [](const std::string& cert) {
      return std::make_unique<PilotServer>(ILVARA_UPDATE_SERVER,
                                           std::vector<std::string>{"--cert", cert + ".pem", "--key", cert + ".key"},
                                           dir.string());
    };
    good = start("good");
    untrusted = start("untrusted");
    wrong_host = start("wrong-host");
    // One signature serves all the manifests. It matches the package offered as 0.2.0; the same
    // and older versions are never offered, and the stalled and oversized downloads fail during
    // the transfer.
    const std::string sig = sign(dir, "a", dir / "package", "version:0.2.0 platform:" + this_platform() + " file:package");
    const std::string base = "https://127.0.0.1:" + std::to_string(good->port());
    // The manifests can be written only now, because they name the port of the running server.
    write_file(dir / "newer.json", manifest("0.2.0", base + "/files/package", sig));
    write_file(dir / "same.json", manifest("0.1.13", base + "/files/package", sig));
    write_file(dir / "older.json", manifest("0.1.2", base + "/files/package", sig));
    for (const char* path : {"stall", "huge", "huge-announced"}) {
      write_file(dir / (std::string(path) + ".json"), manifest("0.2.0", base + "/" + path, sig));
    }
  }
  static void TearDownTestSuite() {
    // The servers go before the directory they serve from. As statics they would otherwise live
    // until the program ends.
    good.reset();
    untrusted.reset();
    wrong_host.reset();
    fs::remove_all(dir);
  }

  static std::string url(const PilotServer& server, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server.port()) + path;
  }

  fs::path app;
  fs::path program;
  int restarts = 0;

  void SetUp() override {
    app = scratch_dir("ilvara-updater-app");
    program = make_program(app);
  }
  void TearDown() override { fs::remove_all(app); }

  // Builds an updater at version 0.1.13 with real HTTPS but a harmless restart. Its effects
  // capture this, so it must not outlive the test.
  Updater updater(std::vector<std::string> endpoints) {
    Config c;
    c.endpoints = std::move(endpoints);
    c.key = public_key(dir, "a");
    c.current_version = "0.1.13";
    c.platform = this_platform();
    c.manifest_limits.max_bytes = 64 * 1024;
    c.package_limits.max_bytes = 1024 * 1024;
    // No overall time limit is set, so that the stalled download ends by the speed rule: under 100
    // bytes a second for 2 seconds.
    c.package_limits.timeout_ms = 0;
    c.package_limits.stall_bytes_per_second = 100;
    c.package_limits.stall_seconds = 2;
    Effects e;
    e.fetch = [trust = Trust{(dir / "test-ca.pem").string()}](const std::string& u, const FetchLimits& l,
                                                               const Sink& s, const Progress& p) {
      return https_get(u, l, trust, s, p);
    };
    // Reads the member at the time of the call, so a test may set program anew after building the
    // updater.
    e.program = [this] { return std::optional<fs::path>(program); };
    // Counts instead of starting anything; the empty optional reports no error.
    e.restart = [this](const fs::path& started) {
      EXPECT_EQ(started, program);
      ++restarts;
      return std::optional<std::string>();
    };
    return Updater(c, e);
  }
};

// The last case shows that a failing endpoint does not end the check: the next one is asked, and
// its offer counts.
TEST_F(Https, CheckOffersOnlyANewerVersionFromATrustedServer) {
  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    std::string offered;  // empty: nothing offered
    std::string failure;  // part of the failure text; empty: the check succeeds
  } cases[] = {
      {"newer version", {url(*good, "/files/newer.json")}, "0.2.0", ""},
      {"same version", {url(*good, "/files/same.json")}, "", ""},
      {"older version", {url(*good, "/files/older.json")}, "", ""},
      {"CA not trusted", {url(*untrusted, "/files/newer.json")}, "", "SSL certificate problem"},
      {"certificate for another host name", {url(*wrong_host, "/files/newer.json")}, "", "target host name"},
      {"redirect to http", {url(*good, "/redirect-http")}, "", "Protocol \"http\" not supported"},
      {"manifest larger than allowed", {url(*good, "/huge")}, "", "larger than allowed"},
      {"missing manifest", {url(*good, "/files/none.json")}, "", "404"},
      {"a refused endpoint, then a good one", {url(*wrong_host, "/files/newer.json"), url(*good, "/files/newer.json")},
       "0.2.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Updater u = updater(c.endpoints);
    auto result = u.check(15000);
    if (!c.failure.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_NE(std::get<std::string>(result).find(c.failure), std::string::npos) << std::get<std::string>(result);
      continue;
    }
    // The text after << is evaluated only when the assertion fails, and then the variant does hold
    // the string.
    ASSERT_TRUE(std::holds_alternative<std::optional<Offer>>(result)) << std::get<std::string>(result);
    const auto& offer = std::get<std::optional<Offer>>(result);
    // No offer is turned into an empty string, to match the table. An empty optional means the
    // check worked but found nothing newer.
    EXPECT_EQ(offer ? offer->version : "", c.offered);
  }
}

TEST_F(Https, PackageInstallsWithProgressOnlyWhenItArrivesWhole) {
  struct Case {
    const char* what;
    std::string manifest;
    std::string failure;  // part of the failure text; empty: installs
  } cases[] = {
      {"stalled download", "stall.json", "Operation too slow"},
      {"oversized, length not announced", "huge.json", "larger than allowed"},
      {"oversized, length announced", "huge-announced.json", "larger than allowed"},
      {"whole package", "newer.json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old program back, so that each case starts from the same file whatever the one
    // before it did.
    program = make_program(app);
    Updater u = updater({url(*good, "/files/" + c.manifest)});
    auto found = u.check(15000);
    ASSERT_TRUE(std::holds_alternative<std::optional<Offer>>(found));
    // The check has to succeed in all four cases, since each manifest offers 0.2.0; an expected
    // failure thus belongs to the download.
    ASSERT_TRUE(std::get<std::optional<Offer>>(found).has_value());
    std::uint64_t last_received = 0, last_total = 0;
    const auto failure = u.download_and_install(std::get<std::optional<Offer>>(found)->rid,
                                                [&](std::uint64_t r, std::uint64_t t) {
                                                  last_received = r;
                                                  last_total = t;
                                                });
    const bool installs = c.failure.empty();
    if (installs) {
      EXPECT_FALSE(failure.has_value()) << failure.value_or("");
    } else {
      EXPECT_NE(failure.value_or("").find(c.failure), std::string::npos) << failure.value_or("(installed)");
    }
    // After a failure the old bytes must still be in place, not a part of the new ones.
    EXPECT_EQ(read_file(program), installs ? package : "old program\n");
    // Nothing else may remain beside the program, neither a partial download nor a backup.
    EXPECT_EQ(names_in(app), std::set<std::string>{"ilvara-control"});
    if (installs) {
      // The last progress report must name the full 200017 bytes, both as received and as total.
      EXPECT_EQ(last_received, package.size());
      EXPECT_EQ(last_total, package.size());
    }
  }
  // Of the four cases one installs, so a restart after a failed download would show here.
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace ilvara::test
