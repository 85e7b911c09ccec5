// The two engines measured side by side, each serving routes.h on 127.0.0.1 until stop() is called.
#pragma once

#include <memory>

namespace ilvara::bench::engines {

class Served {
 public:
  virtual ~Served() = default;
  virtual int port() const = 0;
  // Blocks until stopped (graceful stop: answers in progress finish).
  virtual void run() = 0;
  virtual void stop() = 0;
};

// The service's own engine (server/src/http/engine), with its default limits.
std::unique_ptr<Served> serve_beast(int port);
// libmicrohttpd with the same limits where it has them (see serve_mhd.cpp for what it lacks).
std::unique_ptr<Served> serve_mhd(int port);

}  // namespace ilvara::bench::engines
