#include "http/body_writer.h"

#include "http/engine.h"

namespace ilvara::server::http {

BodyWriter::BodyWriter(Ctx& ctx, size_t piece) : stream_(ctx.stream), piece_(piece) {
  text_.reserve(piece_ + piece_ / 8);
}

void BodyWriter::send() {
  if (!begun_) {
    stream_->begin(200, {{"Content-Type", kJsonType}});
    begun_ = true;
  }
  std::string next;
  next.reserve(piece_ + piece_ / 8);
  next.swap(text_);
  stream_->piece(std::move(next));
}

Reply BodyWriter::finish() {
  if (!begun_) return json_text(std::move(text_));
  if (!text_.empty()) send();
  stream_->end();
  Reply r;
  r.streamed = true;
  return r;
}

}  // namespace ilvara::server::http
