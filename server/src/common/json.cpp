#include "common/json.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace ilvara::server::common {

Json parse_strict_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept "{}\0anything"; JSON text never
  // holds a raw NUL (inside strings it must be escaped), so any is a fault.
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("NUL byte in JSON text");
  std::vector<std::unordered_set<std::string>> keys;
  size_t values = 0;
  auto cb = [&keys, &values](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) throw std::invalid_argument("nested too deeply");
        if (++values > kMaxJsonValues) throw std::invalid_argument("too many values");
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        break;
      case Json::parse_event_t::value:
        if (++values > kMaxJsonValues) throw std::invalid_argument("too many values");
        break;
      case Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second)
          throw std::invalid_argument("repeated member");
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), cb, true, false);
  } catch (const Json::exception& e) {
    throw std::invalid_argument(e.what());
  }
}

namespace {

// Whether any of eight bytes is below 0x20, a quote or a backslash (never false when one is; the rare false
// positive only sends those bytes through the byte-wise path).
inline bool may_need_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
  return (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & high;
}

inline uint64_t word_at(const char* s) {
  uint64_t w;
  std::memcpy(&w, s, 8);
  return w;
}

// Whether no byte of the text needs escaping, as for nearly every text of a list: eight bytes at a time, the last
// word overlapping the one before it instead of a byte-wise tail.
inline bool needs_no_escape(const char* s, size_t n) {
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  for (size_t i = 0; i + 8 <= n; i += 8)
    if (may_need_escape(word_at(s + i))) return false;
  return n % 8 == 0 || !may_need_escape(word_at(s + n - 8));
}

}  // namespace

char* write_json_string(char* p, std::string_view v) {
  static const char* hexd = "0123456789abcdef";
  *p++ = '"';
  const char* s = v.data();
  const size_t n = v.size();
  if (needs_no_escape(s, n)) {
    std::memcpy(p, s, n);
    p += n;
    *p++ = '"';
    return p;
  }
  size_t run = 0;  // start of the pending stretch that needs no escaping
  auto flush = [&](size_t end) {
    std::memcpy(p, s + run, end - run);
    p += end - run;
  };
  for (size_t i = 0; i < n;) {
    // Eight bytes at a time while none needs escaping: lists of orders are mostly such text.
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (!may_need_escape(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    flush(i - 1);
    run = i;
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        std::memcpy(p, "u00", 3);
        p[3] = hexd[c >> 4];
        p[4] = hexd[c & 15];
        p += 5;
    }
  }
  flush(n);
  *p++ = '"';
  return p;
}

void append_json_string(std::string& out, std::string_view v) {
  const size_t at = out.size();
  out.resize(at + json_string_bound(v.size()));
  out.resize(static_cast<size_t>(write_json_string(out.data() + at, v) - out.data()));
}

}  // namespace ilvara::server::common
