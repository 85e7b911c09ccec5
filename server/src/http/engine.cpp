// The engine's listening side: accepting connections within the limits per address and in all, the I/O
// threads, and the graceful stop. Each connection is a Session (session.cpp).
#include "http/engine.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/beast/core.hpp>

#include "http/engine_impl.h"

namespace ilvara::server::http {

namespace beast = boost::beast;

namespace {

constexpr int kIoThreads = 2;
// How long a graceful stop lets a running handler work (a database wait is at most 10 s) before its write.
constexpr int64_t kStopGraceMs = 10'000;

}  // namespace

void Engine::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code wec) {
        if (!wec) accept();
      });
      return;
    }
    beast::error_code aec;
    auto remote = socket.remote_endpoint(aec);
    std::string address = aec ? std::string() : remote.address().to_string();
    bool admitted;
    {
      std::lock_guard<std::mutex> lock(mu);
      size_t& mine = per_address[address];
      admitted = !stopping && open < limits.connections && mine < limits.per_address;
      if (admitted) ++open, ++mine;
      else if (mine == 0) per_address.erase(address);
    }
    start_session(*this, std::move(socket), std::move(address), admitted);
    accept();
  });
}

void Engine::Impl::ended(Session* s, const std::string& address, bool counted) {
  std::lock_guard<std::mutex> lock(mu);
  sessions.erase(s);
  if (counted) {
    --open;
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }
  // The last connection of a graceful stop: nothing is left to cut.
  if (stopping && sessions.empty() && !finished) asio::post(control, [this] { hard_stop.cancel(); });
}

Engine::Engine(EngineHandlers handlers, EngineLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handlers), limits)) {}

Engine::~Engine() {
  impl_->workers.join();
}

int Engine::bind(const std::string& host, int port) {
  beast::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) throw std::runtime_error("cannot listen on " + host + ": not an IP address");
  tcp::endpoint ep(address, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  // SO_REUSEADDR only: without SO_REUSEPORT a second server on the same port fails to start.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + " (" + ec.message() +
                             "; is another server running there?)");
  }
  return a.local_endpoint().port();
}

void Engine::run() {
  impl_->accept();
  std::vector<std::thread> threads;
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : threads) t.join();
  impl_->workers.join();
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->finished = true;
}

void Engine::stop() {
  Impl& e = *impl_;
  asio::post(e.control, [&e] {
    if (e.stopping.exchange(true)) return;
    beast::error_code ignored;
    e.acceptor.close(ignored);
    e.retry.cancel();
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard<std::mutex> lock(e.mu);
      for (auto& [ptr, weak] : e.sessions)
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) stop_session(s);
    if (live.empty()) return;
    // Answers in progress get the write deadline; then everything still open is cut.
    e.hard_stop.expires_after(std::chrono::milliseconds(e.limits.write_ms + kStopGraceMs));
    e.hard_stop.async_wait([&e](beast::error_code ec) {
      if (!ec) e.io.stop();
    });
    std::lock_guard<std::mutex> lock(e.mu);
    if (e.sessions.empty()) e.hard_stop.cancel();  // they ended while the timer was being set
  });
}

}  // namespace ilvara::server::http
