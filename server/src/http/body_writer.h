// A long answer body written piece by piece. Where the connection can take it, each full piece is sent at once,
// so the client reads the first rows while the last are written; otherwise, and for a body that never fills one
// piece, the whole body is returned as a plain answer. Either way the client receives the same bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "http/context.h"
#include "http/reply.h"

namespace ilvara::server::http {

class BodyWriter {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  // With `keep_whole`, the whole text is also kept for whole() (a copy of each piece sent), in room made for
  // `whole_hint` bytes at the start.
  explicit BodyWriter(Ctx& ctx, bool keep_whole = false, size_t whole_hint = 0, size_t piece = kPiece);
  // The text being written; append to it, then call sent_if_full().
  std::string& text() { return text_; }
  void send_if_full() {
    if (stream_ && text_.size() >= piece_) send();
  }
  // The answer (200, JSON): marked as streamed when pieces went out, the whole text otherwise.
  Reply finish();
  // After finish(), with `keep_whole`: the whole text that was answered.
  std::shared_ptr<const std::string> whole() const { return whole_; }

 private:
  void send();
  AnswerStream* stream_;
  size_t piece_;
  bool begun_ = false;
  bool keep_whole_;
  std::string text_, sent_;
  std::shared_ptr<const std::string> whole_;
};

}  // namespace ilvara::server::http
