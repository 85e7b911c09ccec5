// The engine's side of a streamed answer: what the handler's worker has handed over and the connection has not
// sent yet. The worker adds, the connection takes; the connection is woken only when it has nothing in hand, so a
// handler that writes faster than the client reads costs one wake-up, not one per piece.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/engine.h"

namespace ilvara::server::http {

class AnswerQueue : public AnswerStream {
 public:
  // `wake` asks the connection to call take() (it posts to the connection's strand).
  explicit AnswerQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void begin(int status, Headers headers) override;
  void piece(std::string bytes) override;
  void end() override;
  // The handler has returned; a stream it began and did not end is to be cut.
  void handler_returned();
  bool begun() const;
  // The connection is gone: what is handed over from now on is dropped.
  void drop();

  // What the connection sends next, in this order: the head, the pieces, then the end or the cut. `idle`: nothing
  // yet; the next hand-over wakes the connection again.
  struct Next {
    std::optional<std::pair<int, Headers>> head;
    std::vector<std::string> pieces;
    bool last = false;  // the closing chunk, then the connection goes on as after any answer
    bool cut = false;
    bool idle = false;
  };
  Next take();

 private:
  void wake_if_asleep(std::unique_lock<std::mutex>& lock);

  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::optional<std::pair<int, Headers>> head_;
  std::vector<std::string> pieces_;
  bool begun_ = false, ended_ = false, returned_ = false, closed_ = false;
  bool awake_ = false;  // the connection holds something to send, or a wake-up is on its way
};

}  // namespace ilvara::server::http
