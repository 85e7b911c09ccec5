#include "strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace ilvara::json {
namespace {

// Builds the DOM through nlohmann's own SAX-to-DOM builder and refuses a member name that
// repeats within one object.
class StrictDomBuilder {
 public:
  explicit StrictDomBuilder(Json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    names_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    if (!names_.back().insert(k).second) return false;
    return dom_.key(k);
  }
  bool end_object() {
    names_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string, std::less<>>> names_;
};

}  // namespace

std::optional<Json> parse_strict(std::string_view text) {
  // nlohmann skips a UTF-8 byte order mark; a strict reader does not.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // nlohmann takes a NUL byte for the end of the input, so "{}\0garbage" would pass; JSON text never holds
  // a raw NUL (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json result;
  StrictDomBuilder builder(result);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || result.is_discarded()) return std::nullopt;
  return result;
}

bool has_exactly(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (std::string_view n : names) {
    if (object.find(n) == object.end()) return false;
  }
  return true;
}

}  // namespace ilvara::json
