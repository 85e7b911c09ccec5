// Input an attacker would try: bytes after a NUL, control and invisible characters in names, instants at the
// edges of the stored range.
#include <gtest/gtest.h>

#include "support.h"

namespace ilvara::server::test {
namespace {

class Input : public SharedServerTest<Input> {};

TEST_F(Input, ABodyWithBytesAfterANulIsNotJson) {
  const std::string email = unique_email("nul");
  const std::string good = R"({"email":")" + email + R"(","password":"twelve chars","companyName":"ООО"})";
  for (const std::string& tail : {std::string(1, '\0'), std::string("\0garbage", 8), std::string("\0{}", 3)}) {
    expect_error(s().raw("POST", "/auth/register", good + tail, "application/json"), 400, "invalid_json");
  }
  // Nothing was registered by the refused bodies.
  EXPECT_EQ(s().raw("POST", "/auth/register", good, "application/json").status, 201);
}

TEST_F(Input, CompanyNamesMustShowSomethingAndHoldNoControls) {
  const std::pair<std::string, int> cases[] = {
      {"\u200B\u200B\u200B", 400},                  // zero-width spaces only
      {"\u2060\uFEFF\u3164\u00A0", 400},             // word joiner, BOM, Hangul filler, no-break space
      {"Ромашка\u202Egnp.exe", 400},                 // right-to-left override
      {"\u2066Ромашка\u2069", 400},                  // isolate
      {"Ромашка\x1b[2J", 400},                       // escape sequence
      {"Ромашка\xC2\x9B" "31m", 400},                // C1 control sequence introducer
      {"Рома\nшка", 400},
      {"ООО «Ромашка»", 201},
      {"Ромашка\u200D", 201},                        // a joiner beside visible letters
  };
  for (const auto& [name, status] : cases) {
    SCOPED_TRACE(name);
    Reply r = s().call("POST", "/auth/register",
                       Json{{"email", unique_email("name")}, {"password", "twelve chars"}, {"companyName", name}});
    EXPECT_EQ(r.status, status) << r.body;
    if (status == 400) EXPECT_EQ(r.error(), "invalid_input");
  }
}

TEST_F(Input, DeadlinesAreRangeCheckedOnTheirUtcValue) {
  Account a = register_company(s());
  auto orders = import_orders(s(), a, "externalId,article,createdAt,dueAt\nT-1,A,2026-10-22T09:00:00Z,2026-10-22T12:00:00Z\n");
  const std::string path = "/orders/" + orders["T-1"]["id"].get<std::string>();
  const std::pair<std::string, std::string> cases[] = {
      {"9999-12-31T23:59:59.999-23:59", ""},  // ten thousand in UTC
      {"1970-01-01T00:00:00+01:00", ""},      // 1969 in UTC
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      {"1969-12-31T23:00:00-05:00", "1970-01-01T04:00:00.000Z"},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    Reply r = s().call("PATCH", path, Json{{"dueAt", given}}, a.token);
    if (stored.empty()) {
      expect_error(r, 400, "invalid_input");
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["dueAt"], stored);
    Reply list = s().call("GET", "/orders", std::nullopt, a.token);
    EXPECT_EQ(list.json[0]["dueAt"], stored);  // read back as the same instant
  }
}

}  // namespace
}  // namespace ilvara::server::test
