// One connection of the engine: heads and bodies read within their limits, the handler run on a worker, the
// answer written whole or in pieces, pipelined requests answered in order.
#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/answer_queue.h"
#include "http/engine_impl.h"

namespace ilvara::server::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// After an answer that ends a connection whose client may still be sending (a refused body), at most this much
// is read and dropped for at most this long, so the client sees the answer instead of a reset.
constexpr size_t kDrainBytes = 8u * 1024u * 1024u;
constexpr int64_t kDrainMs = 2'000;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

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
      Request none;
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
    if (ec) return refuse(Request{}, 400, "bad_request", "Некорректный запрос.");
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > e_.limits.head_fields)
      return refuse(request(), 431, "headers_too_large", "Заголовки запроса слишком большие.");
    // Bodies are read as sent: a compressed one could expand far beyond the limit checked on the wire.
    auto encodings = head.equal_range(bhttp::field::content_encoding);
    for (auto f = encodings.first; f != encodings.second; ++f) {
      if (lower_ascii(f->value()) != "identity")
        return refuse(request(), 415, "unsupported_media_type", "Сжатые тела запросов не принимаются.");
    }
    if (e_.handlers.body_limit) {
      const std::string target(head.target());
      const size_t limit = std::min(e_.limits.body_bytes,
                                    e_.handlers.body_limit(std::string(head.method_string()), target.substr(0, target.find('?'))));
      // The declared length was checked against the engine's limit with the head; the body of this route may
      // have a smaller one, for a chunked body counted as it arrives.
      if (parser_->content_length() && *parser_->content_length() > limit)
        return refuse(request(), 413, "payload_too_large", "Запрос слишком большой.");
      parser_->body_limit(limit);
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
    Request req = request();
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
  Request request() const {
    Request r;
    r.remote_addr = address_;
    if (!parser_ || !parser_->is_header_done()) return r;
    const auto& head = parser_->get();
    r.method = std::string(head.method_string());
    r.target = std::string(head.target());
    auto q = r.target.find('?');
    r.path = decode_url(std::string_view(r.target).substr(0, q), false);
    if (q != std::string::npos) r.params = parse_query(std::string_view(r.target).substr(q + 1));
    for (const auto& f : head) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return r;
  }

  void refuse(const Request& req, int status, const char* code, const char* message) {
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


void start_session(Engine::Impl& e, tcp::socket socket, std::string address, bool admitted) {
  auto s = std::make_shared<Session>(e, std::move(socket), std::move(address));
  {
    std::lock_guard<std::mutex> lock(e.mu);
    e.sessions[s.get()] = s;
  }
  s->start(admitted);
}

void stop_session(const std::shared_ptr<Session>& s) { s->on_stop(); }

}  // namespace ilvara::server::http
