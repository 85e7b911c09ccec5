// The one way a handler answers: a status, a body and its type, and any extra headers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace ilvara::server::http {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = kJsonType;
  std::vector<std::pair<std::string, std::string>> headers;
  bool streamed = false;  // already sent in pieces (http/body_writer.h): nothing above is used
  std::shared_ptr<const std::string> kept{};  // a kept answer text (http/answer_cache.h), sent instead of `body`
};

inline Reply json_text(std::string text, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(text);  // moved, not copied: a list of orders is written by hand into its answer text
  return r;
}
// A kept answer text (JSON), sent as it is without a copy.
inline Reply json_kept(std::shared_ptr<const std::string> text) {
  Reply r;
  r.kept = std::move(text);
  return r;
}
inline Reply ok(const Json& value) { return json_text(value.dump()); }
inline Reply created(const Json& value) { return json_text(value.dump(), 201); }

}  // namespace ilvara::server::http
