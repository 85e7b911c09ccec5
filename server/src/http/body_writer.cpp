/*
 * Gathers answer text in a buffer and hands each full one to the connection's stream, or returns
 * the lot as one plain reply when nothing was streamed.
 */
#include "http/body_writer.h"

#include "http/engine.h"

namespace ilvara::server::http {

BodyWriter::BodyWriter(Ctx& ctx, bool keep_whole, size_t whole_hint, size_t piece)
    : stream_(ctx.stream), piece_(piece), keep_whole_(keep_whole) {
  // An eighth is spare, 72 KiB for a 64 KiB piece, because a piece goes out only after an append
  // has reached the limit.
  text_.reserve(piece_ + piece_ / 8);
  if (keep_whole_ && stream_) sent_.reserve(whole_hint + whole_hint / 16);
}

void BodyWriter::send() {
  if (!begun_) {
    stream_->begin(200, {{"Content-Type", kJsonType}});
    begun_ = true;
  }
  if (keep_whole_) sent_ += text_;
  std::string next;
  next.reserve(piece_ + piece_ / 8);
  next.swap(text_);
  stream_->piece(std::move(next));
}

Reply BodyWriter::finish() {
  if (!begun_) {
    if (!keep_whole_) return json_text(std::move(text_));
    whole_ = std::make_shared<const std::string>(std::move(text_));
    return json_kept(whole_);
  }
  if (!text_.empty()) send();
  stream_->end();
  if (keep_whole_) whole_ = std::make_shared<const std::string>(std::move(sent_));
  Reply r;
  r.streamed = true;
  return r;
}

}  // namespace ilvara::server::http
