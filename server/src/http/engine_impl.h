// The engine's inside, shared by engine.cpp (listening, stopping) and session.cpp (one connection each).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio.hpp>

#include "http/engine.h"

namespace ilvara::server::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Session;

struct Engine::Impl {
  Impl(EngineHandlers h, EngineLimits l) : handlers(std::move(h)), limits(l), workers(static_cast<size_t>(l.workers)) {}
  ~Impl() {
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
  }

  EngineHandlers handlers;
  EngineLimits limits;
  // Declared before the I/O context: connections still queued there end (and unregister) when it is destroyed.
  std::mutex mu;  // guards the four below
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::unordered_map<std::string, size_t> per_address;
  size_t open = 0;
  bool finished = false;  // run() has returned: nothing is posted any more
  std::atomic<bool> stopping{false};

  asio::io_context io;
  // The acceptor and the two timers are used on this strand only.
  asio::strand<asio::io_context::executor_type> control = asio::make_strand(io);
  tcp::acceptor acceptor{control};
  asio::steady_timer retry{control};      // accepting again after running out of descriptors
  asio::steady_timer hard_stop{control};  // cuts what a graceful stop leaves open
  asio::thread_pool workers;

  void accept();
  void ended(Session* s, const std::string& address, bool counted);
};

// A new connection: registered with the engine, then served (or refused with 503 when not admitted).
void start_session(Engine::Impl& e, tcp::socket socket, std::string address, bool admitted);
// On a graceful stop: a connection whose request is being answered finishes it; any other is closed.
void stop_session(const std::shared_ptr<Session>& s);

}  // namespace ilvara::server::http
