// The HTTP engine: event-driven connections on Boost.Beast/Asio, with the handlers run on a pool of workers.
// A slow or idle connection costs a socket and a small buffer, never a thread, so it cannot starve the others.
// Requests are carried in http::Request (http/message.h, the router's and the handlers' type), filled by the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/message.h"

namespace ilvara::server::http {

struct EngineLimits {
  int64_t head_ms = 10'000;    // from the start of waiting for a request to the end of its head (idle included)
  int64_t body_ms = 60'000;    // to read a body
  int64_t write_ms = 20'000;   // to write an answer
  size_t head_bytes = 32 * 1024;
  size_t head_fields = 100;
  size_t body_bytes = 4u * 1024u * 1024u;  // counted on the bytes read, chunked bodies included
  size_t per_address = 128;    // open connections of one client address
  size_t connections = 4096;   // open connections in all
  int workers = 96;            // threads that run handlers (a handler may wait for the database)
};

// An answer as the engine writes it. The body is shared, so a stored text goes out without a copy.
struct Answer {
  int status = 200;
  Headers headers;
  std::shared_ptr<const std::string> body;
};

// A long answer sent in pieces while its handler still writes the rest (chunked transfer coding), so that the
// client reads the first rows while the last are produced. Offered only where the client can take it (HTTP/1.1,
// not HEAD); used from the handler's worker.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // The status and the headers, once, before the first piece.
  virtual void begin(int status, Headers headers) = 0;
  virtual void piece(std::string bytes) = 0;
  // The answer is whole. A stream begun and never ended (its handler failed half-way) is cut after what was
  // sent: without the last chunk no client takes it for a whole answer.
  virtual void end() = 0;
};

struct EngineHandlers {
  // Answers one request (run on a worker). `stream` is null where the answer cannot be streamed; once the
  // handler has begun it, the answer returned is not sent.
  std::function<Answer(Request&, AnswerStream* stream)> serve;
  // The answer to a request the engine refuses itself (413, 415, 431, 400, 503); the request holds what was read.
  std::function<Answer(const Request&, int status, const char* code, const char* message)> refuse;
  // The body limit of one request, decided from its method and path once its head is read (the smaller of it
  // and EngineLimits::body_bytes holds); none: body_bytes for every request.
  std::function<size_t(const std::string& method, const std::string& path)> body_limit;
};

class Engine {
 public:
  Engine(EngineHandlers handlers, EngineLimits limits);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Listens on host:port (0: a free port); returns the port, or throws std::runtime_error.
  int bind(const std::string& host, int port);
  // Serves until stop(); returns after the connections have ended.
  void run();
  // Graceful stop, from any thread: no new connections, answers in progress are finished and written, idle
  // connections are closed; whatever is still open after the write deadline is cut.
  void stop();

  struct Impl;  // the connections' side of engine.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ilvara::server::http
