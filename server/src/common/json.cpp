#include "common/json.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace ilvara::server::common {

Json parse_strict_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept "{}\0anything"; JSON text never
  // holds a raw NUL (inside strings it must be escaped), so any is a fault.
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("NUL byte in JSON text");
  std::vector<std::unordered_set<std::string>> keys;
  auto cb = [&keys](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys.emplace_back();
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

void append_json_string(std::string& out, std::string_view v) {
  static const char* hexd = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending stretch that needs no escaping
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hexd[c >> 4]);
        out.push_back(hexd[c & 15]);
    }
  }
  out.append(v.data() + run, v.size() - run);
  out.push_back('"');
}

}  // namespace ilvara::server::common
