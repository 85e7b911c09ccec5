// ilvara-engine-serve --engine beast|mhd [--port N]: one engine serving the benchmark routes on 127.0.0.1.
// Prints "listening on http://127.0.0.1:PORT" once ready and stops gracefully on SIGTERM or SIGINT. Other
// arguments (the launcher's --data-dir) are ignored.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "serve.h"

int main(int argc, char** argv) {
  std::string engine = "beast";
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--engine") engine = argv[i + 1];
    else if (a == "--port") port = std::atoi(argv[i + 1]);
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts: only sigwait takes them
  signal(SIGPIPE, SIG_IGN);
  try {
    using namespace ilvara::bench::engines;
    std::unique_ptr<Served> s;
    if (engine == "beast") s = serve_beast(port);
    else if (engine == "mhd") s = serve_mhd(port);
    else {
      std::fprintf(stderr, "unknown engine %s (beast or mhd)\n", engine.c_str());
      return 2;
    }
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      s->stop();
    });
    std::printf("%s listening on http://127.0.0.1:%d\n", engine.c_str(), s->port());
    std::fflush(stdout);
    s->run();
    waiter.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ilvara-engine-serve: %s\n", e.what());
    return 1;
  }
  return 0;
}
