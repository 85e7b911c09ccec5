// The strict JSON reader shared by ilvara-print's request reader and the host's bridge.
#include <gtest/gtest.h>

#include <string>

#include "json/strict_json.h"

namespace ilvara::json {
namespace {

using namespace std::string_literals;

TEST(StrictJson, RefusesWhatALenientReaderLetsThrough) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":1,"b":[1,2]})", true},
      {R"({"a":"x\u0000y"})", true},  // an escaped NUL is a character of the string
      {"{\"a\":1}\0garbage"s, false},  // the parser alone stops at the NUL and accepts the object
      {"{\"a\":1}\0"s, false},
      {"{\"a\":\"x\0y\"}"s, false},
      {R"({"a":1,"a":2})", false},
      {R"({"a":1} x)", false},
      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(parse_strict(text).has_value(), accepted) << text;
}

}  // namespace
}  // namespace ilvara::json
