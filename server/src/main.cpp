// ilvara-server: the pilot service on this computer (loopback by default).
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <sodium.h>

#include "areas/accounts/accounts.h"
#include "areas/admin/admin.h"
#include "areas/notifications/dispatcher.h"
#include "areas/stores/scheduler.h"
#include "common/crypto.h"
#include "common/outbox.h"
#include "db/connection.h"
#include "http/engine.h"
#include "peers/endpoint.h"
#include "service.h"

using namespace ilvara::server;

namespace {

// Ends the process with status 2, while the failures that main handles after parsing give 1. Being
// noreturn, it lets callers go on without an error path. --help comes here too, so it also prints
// to stderr and exits with 2.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "ilvara-server: " << problem << "\n"
            << "usage: ilvara-server [--port N] [--host ADDR] [--data-dir DIR] [--cors-origin ORIGIN]...\n"
            << "                     [--session-ttl SECONDS] [--public-url URL] [--threads N]\n"
            << "                     [--wb-api-url URL] [--ozon-api-url URL] [--telegram-api-url URL]\n"
            << "                     [--platform-admin EMAIL]... [--release-dir DIR --release-pubkey FILE]\n";
  std::exit(2);
}

// Reads an unsigned decimal within lo..hi, both ends included, or leaves through usage().
int64_t number(const std::string& opt, const std::string& v, int64_t lo, int64_t hi) {
  // Digits only, so a sign, a space or a unit such as "30s" is refused. The cap of 12 characters
  // keeps stoll from overflowing: "999999999999" still parses and is then left to the range check.
  if (v.empty() || v.size() > 12 || v.find_first_not_of("0123456789") != std::string::npos) usage(opt + " needs a number");
  int64_t n = std::stoll(v);
  if (n < lo || n > hi) usage(opt + " is out of range");
  return n;
}

// A peer's base address: https, or http for a loopback address only.
std::string peer_url(const std::string& opt, const std::string& v) {
  std::string why;
  // The parsed Endpoint is dropped and the text is returned as typed, so the code that uses the
  // setting has to parse it again. The reason is worded to follow the option name, as in
  // "--wb-api-url has a bad port".
  if (!ilvara::server::peers::parse_endpoint(v, why)) usage(opt + " " + why);
  return v;
}

std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to HOME.
  if (xdg && *xdg == '/') base = xdg;
  else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) usage("cannot find the data directory: set --data-dir, XDG_DATA_HOME or HOME");
    base = std::string(home) + "/.local/share";
  }
  return base + "/ru.ilvara.control/pilot-server";
}

void make_dir(const std::string& path) {
  std::error_code ec;
  // An existing directory is not an error here, so a restart passes through and the mode below is
  // applied to it again. Missing parents are created as well, but only the last directory gets the
  // explicit chmod.
  std::filesystem::create_directories(path, ec);
  if (ec) {
    std::cerr << "ilvara-server: cannot create " << path << ": " << ec.message() << "\n";
    std::exit(1);
  }
  ::chmod(path.c_str(), 0700);
}

}  // namespace

int main(int argc, char** argv) {
  http::Config cfg;
  bool custom_origins = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves the loop's own index past it, so it must be called exactly
    // once per option. The text is not inspected: "--host --port" makes the host "--port".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port") cfg.port = static_cast<int>(number(a, value(), 0, 65535));
    else if (a == "--host") cfg.host = value();
    else if (a == "--data-dir") cfg.data_dir = value();
    else if (a == "--cors-origin") {
      // The first --cors-origin empties the list and later ones add to it, so named origins
      // replace the defaults instead of joining them.
      if (!custom_origins) cfg.cors_origins.clear();
      custom_origins = true;
      cfg.cors_origins.push_back(value());
    } else if (a == "--session-ttl") cfg.session_ttl_seconds = number(a, value(), 1, 30LL * 24 * 3600);
    else if (a == "--public-url") cfg.public_url = value();
    else if (a == "--bench-static") cfg.bench_static = true;
    else if (a == "--threads") cfg.threads = static_cast<int>(number(a, value(), 4, 1024));
    else if (a == "--wb-api-url") cfg.wb_api_url = peer_url(a, value());
    else if (a == "--ozon-api-url") cfg.ozon_api_url = peer_url(a, value());
    else if (a == "--telegram-api-url") cfg.telegram_api_url = peer_url(a, value());
    else if (a == "--platform-admin") cfg.platform_admins.push_back(value());
    else if (a == "--release-dir") cfg.release_dir = value();
    else if (a == "--release-pubkey") cfg.release_pubkey = value();
    else if (a == "--help" || a == "-h") usage("options");
    else usage("unknown option " + a);
  }
  if (!custom_origins) cfg.cors_origins = {"ilvara://localhost", "http://localhost:1420", "http://127.0.0.1:1420"};
  while (!cfg.public_url.empty() && cfg.public_url.back() == '/') cfg.public_url.pop_back();
  // Resolved after the loop, so neither XDG_DATA_HOME nor HOME is needed when --data-dir was
  // given.
  if (cfg.data_dir.empty()) cfg.data_dir = default_data_dir();

  // Only a negative result is a failure; 1 means the library was already initialised. It has to
  // precede the loading of the secret key and any other use of libsodium.
  if (sodium_init() < 0) {
    std::cerr << "ilvara-server: libsodium failed to start\n";
    return 1;
  }
  ::umask(077);
  // The umask is already set here, so what the process creates from now on is closed to group and
  // others.
  make_dir(cfg.data_dir);
  const std::string outbox_dir = cfg.data_dir + "/outbox", tmp_dir = cfg.data_dir + "/tmp";
  make_dir(outbox_dir);
  make_dir(tmp_dir);

  // Signals are taken by one thread that stops the server; the pool threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must stay ahead of everything that starts a thread. A thread created earlier would keep these
  // signals unblocked, and a SIGTERM delivered to it would end the process without engine.stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The objects below are built in order of dependency and destroyed in reverse, so the engine,
  // dispatcher and scheduler go before the service, outbox and database they work on. An exception
  // from any step becomes one line on stderr and status 1.
  try {
    admin::check_release_settings(cfg);
    db::Db db(cfg.data_dir + "/ilvara.db");  // brought to this build's schema; a newer one is refused unchanged
    accounts::set_platform_admins(*db.acquire(), cfg.platform_admins);  // every start: exactly the ones named
    common::SecretKey key = common::SecretKey::load_or_create(cfg.data_dir + "/secret.key");
    common::Outbox outbox(outbox_dir, tmp_dir);
    Service app(cfg, db, std::move(key), outbox);
    stores::Scheduler scheduler(app.env());             // store synchronisation at each store's nextSyncAt
    notifications::Dispatcher dispatcher(app.env());  // notices to the companies' chats

    http::EngineLimits limits;
    limits.workers = cfg.threads;
    http::Engine engine(app.handlers(), limits);
    // With --port 0 the system picks a free port, so the line printed below uses the returned
    // number and not cfg.port.
    int port = engine.bind(cfg.host, cfg.port);
    // An IPv6 address needs brackets in a URL: "::1" is shown as "[::1]", since its colons would
    // otherwise run into the port.
    std::string shown_host = cfg.host.find(':') != std::string::npos ? "[" + cfg.host + "]" : cfg.host;
    std::cout << "outbox: " << outbox_dir << "\n"
              << "data: " << cfg.data_dir << "\n"
              << "listening on http://" << shown_host << ":" << port << std::endl;

    // sigwait takes a signal that is blocked and pending, so engine.stop() runs in an ordinary
    // thread and not under the restrictions of a signal handler.
    std::thread stopper([&engine, stop_signals] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      engine.stop();
    });
    // Detached because run() may also end without a signal; a join would then wait in sigwait for
    // good, and destroying a joinable thread would call std::terminate.
    stopper.detach();
    engine.run();
    std::cout << "stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ilvara-server: " << e.what() << std::endl;
    return 1;
  }
}
