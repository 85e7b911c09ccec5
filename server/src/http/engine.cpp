#include "http/engine.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <httplib.h>

#include "http/answer_queue.h"

namespace ilvara::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

class Session;

// After an answer that ends a connection whose client may still be sending (a refused body), at most this much
// is read and dropped for at most this long, so the client sees the answer instead of a reset.
constexpr size_t kDrainBytes = 8u * 1024u * 1024u;
constexpr int64_t kDrainMs = 2'000;
constexpr int kIoThreads = 2;
// How long a graceful stop lets a running handler work (a database wait is at most 10 s) before its write.
constexpr int64_t kStopGraceMs = 10'000;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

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

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine::Impl& e, tcp::socket socket, std::string address)
      : e_(e), stream_(std::move(socket)), address_(std::move(address)) {}
  ~Session() { e_.ended(this, address_, counted_); }

  void start(bool admitted) {
    counted_ = admitted;
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    if (!admitted) {
      httplib::Request none;
      none.remote_addr = address_;
      return refuse(none, 503, "busy", "Сервер занят. Повторите попытку через несколько секунд.");
    }
    read_head();
  }

  // On a graceful stop: a connection whose request is being answered finishes it; any other is closed.
  void on_stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

 private:
  void read_head() {
    if (e_.stopping) return close();
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(e_.limits.head_bytes));
    parser_->body_limit(e_.limits.body_bytes);
    busy_ = false;
    stream_.expires_after(std::chrono::milliseconds(e_.limits.head_ms));
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    if (ec == bhttp::error::header_limit)
      return refuse(request(), 431, "headers_too_large", "Заголовки запроса слишком большие.");
    if (ec == bhttp::error::body_limit) return refuse(request(), 413, "payload_too_large", "Запрос слишком большой.");
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor || ec == asio::error::eof)
      return close();
    if (ec) return refuse(httplib::Request{}, 400, "bad_request", "Некорректный запрос.");
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > e_.limits.head_fields)
      return refuse(request(), 431, "headers_too_large", "Заголовки запроса слишком большие.");
    // Bodies are read as sent: a compressed one could expand far beyond the limit checked on the wire.
    auto encodings = head.equal_range(bhttp::field::content_encoding);
    for (auto f = encodings.first; f != encodings.second; ++f) {
      if (lower_ascii(f->value()) != "identity")
        return refuse(request(), 415, "unsupported_media_type", "Сжатые тела запросов не принимаются.");
    }
    if (lower_ascii(head[bhttp::field::expect]) == "100-continue") {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(std::chrono::milliseconds(e_.limits.write_ms));
      return asio::async_write(stream_, asio::buffer(kContinue),
                               [self = shared_from_this()](beast::error_code wec, size_t) {
                                 if (wec) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    stream_.expires_after(std::chrono::milliseconds(e_.limits.body_ms));
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) return refuse(request(), 413, "payload_too_large", "Запрос слишком большой.");
    if (ec == beast::error::timeout || ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof)
      return close();
    if (ec) return refuse(request(), 400, "bad_request", "Некорректный запрос.");
    httplib::Request req = request();
    req.body = std::move(parser_->get().body());
    bool keep = parser_->get().keep_alive();
    bool head_only = parser_->get().method() == bhttp::verb::head;
    busy_ = true;
    keep_ = keep;
    queue_.reset();
    if (!head_only && parser_->get().version() >= 11) {
      std::weak_ptr<Session> weak = shared_from_this();
      queue_ = std::make_shared<AnswerQueue>([weak] {
        if (auto s = weak.lock()) asio::post(s->stream_.get_executor(), [s] { s->pump(); });
      });
    }
    // Handlers may wait for the database or hash a password: they run on the workers, never on the I/O threads.
    asio::post(e_.workers, [self = shared_from_this(), req = std::move(req), keep, head_only, queue = queue_]() mutable {
      Answer a;
      try {
        a = self->e_.handlers.serve(req, queue.get());
      } catch (const std::exception& ex) {
        std::cerr << "error: " << req.method << ' ' << req.path << ": " << ex.what() << std::endl;
        a = self->e_.handlers.refuse(req, 500, "internal", "Внутренняя ошибка сервера. Повторите попытку позже.");
      }
      if (queue && queue->begun()) return queue->handler_returned();  // sent (or cut) by pump()
      if (head_only) a.body.reset();
      asio::post(self->stream_.get_executor(),
                 [self, a = std::move(a), keep]() mutable { self->write(std::move(a), keep, false); });
    });
  }

  // The request as far as it was read, in the type the router and the handlers take.
  httplib::Request request() const {
    httplib::Request r;
    r.remote_addr = address_;
    if (!parser_ || !parser_->is_header_done()) return r;
    const auto& head = parser_->get();
    r.method = std::string(head.method_string());
    r.target = std::string(head.target());
    r.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    auto q = r.target.find('?');
    r.path = httplib::detail::decode_url(r.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(r.target.substr(q + 1), r.params);
    for (const auto& f : head) r.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    return r;
  }

  void refuse(const httplib::Request& req, int status, const char* code, const char* message) {
    busy_ = true;
    write(e_.handlers.refuse(req, status, code, message), false, true);
  }

  void write(Answer a, bool keep, bool drain) {
    if (e_.stopping) keep = false;
    body_ = a.body ? std::move(a.body) : std::make_shared<const std::string>();
    auto res = std::make_shared<bhttp::response<bhttp::span_body<const char>>>();
    res->version(11);
    res->result(static_cast<unsigned>(a.status));
    for (auto& [name, value] : a.headers) res->set(name, value);
    res->body() = bhttp::span_body<const char>::value_type(body_->data(), body_->size());
    res->keep_alive(keep);
    res->prepare_payload();
    stream_.expires_after(std::chrono::milliseconds(e_.limits.write_ms));
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, keep, drain](beast::error_code ec, size_t) {
      self->body_.reset();
      if (ec) return self->close();
      if (keep) return self->read_head();
      if (drain) return self->drain();
      self->close();
    });
  }

  // Sends what the handler of a streamed answer has handed over; called again after each write until the answer
  // has ended or is cut.
  void pump() {
    if (!queue_) return;
    AnswerQueue::Next next = queue_->take();
    if (next.idle) return;
    auto self = shared_from_this();
    stream_.expires_after(std::chrono::milliseconds(e_.limits.write_ms));
    if (next.head) {
      if (e_.stopping) keep_ = false;
      auto res = std::make_shared<bhttp::response<bhttp::empty_body>>();
      res->version(11);
      res->result(static_cast<unsigned>(next.head->first));
      for (auto& [name, value] : next.head->second) res->set(name, value);
      res->keep_alive(keep_);
      res->chunked(true);
      auto sr = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*res);
      return bhttp::async_write_header(stream_, *sr, [self, res, sr](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->pump();
      });
    }
    if (!next.pieces.empty()) {
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(next.pieces));
      std::vector<asio::const_buffer> buffers;
      for (const auto& p : *pieces) buffers.emplace_back(asio::buffer(p));
      return asio::async_write(stream_, bhttp::make_chunk(buffers), [self, pieces](beast::error_code ec, size_t) {
        if (ec) return self->close();
        self->pump();
      });
    }
    if (next.last) {
      return asio::async_write(stream_, bhttp::make_chunk_last(), [self](beast::error_code ec, size_t) {
        self->queue_.reset();
        if (ec) return self->close();
        if (self->keep_) return self->read_head();
        self->close();
      });
    }
    close();  // cut: the client gets no last chunk
  }

  // Ends the sending side and reads what the client still sends, within bounds, before closing.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::milliseconds(kDrainMs));
    scratch_.resize(64 * 1024);
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ >= kDrainBytes) return self->close();
      self->drain_more();
    });
  }
  void drain_more() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ >= kDrainBytes) return self->close();
      self->drain_more();
    });
  }

  void close() {
    if (queue_) queue_->drop();
    queue_.reset();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  Engine::Impl& e_;
  beast::tcp_stream stream_;
  std::string address_;
  bool counted_ = false;
  bool busy_ = false;  // a request is being answered (on the session's strand)
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<const std::string> body_;  // the answer being written
  std::shared_ptr<AnswerQueue> queue_;       // the answer being streamed, if its handler streams it
  bool keep_ = true;                          // the connection stays open after the answer being written
  std::vector<char> scratch_;
  size_t drained_ = 0;
};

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
    auto s = std::make_shared<Session>(*this, std::move(socket), address);
    {
      std::lock_guard<std::mutex> lock(mu);
      sessions[s.get()] = s;
    }
    s->start(admitted);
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
    for (auto& s : live) s->on_stop();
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
