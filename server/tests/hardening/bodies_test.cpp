// Request bodies read within bounds: a route open without signing in takes a small body (32 bodies of 4 MiB
// at once to the sign-in leave resident memory under 64 MiB above where it was), chunked ones counted as they
// arrive; and every JSON body is refused while it is read once it nests too deeply or holds too many values.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "hardening/wire.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using namespace std::chrono_literals;
constexpr int64_t kMiB = 1024 * 1024;

class Bodies : public SharedServerTest<Bodies> {};

// A JSON object of about `bytes` whose only member is an array of small numbers: cheap to send, costly to build.
std::string many_values(size_t bytes) {
  std::string body = "{\"email\":[";
  while (body.size() + 4 < bytes) body += "1,";
  body += "1]}";
  return body;
}

TEST_F(Bodies, AnonymousRoutesTakeOnlyASmallBody) {
  const int64_t base = peak_resident_bytes(s().pid());
  const std::string body = many_values(4 * kMiB - 1024);
  struct Send {
    const char* what;
    bool chunked;
  };
  for (const Send& how : {Send{"declared length", false}, Send{"chunked", true}}) {
    SCOPED_TRACE(how.what);
    std::vector<std::thread> senders;
    std::vector<int> statuses(32, 0);
    for (int i = 0; i < 32; ++i) {
      senders.emplace_back([&, i] {
        Wire w(s().port());
        std::string head = "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (how.chunked) {
          w.send(head + "Transfer-Encoding: chunked\r\n\r\n");
          for (size_t at = 0; at < body.size(); at += 65536) {
            const std::string piece = body.substr(at, 65536);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!w.send(size + piece + "\r\n")) break;
          }
          w.send("0\r\n\r\n");
        } else {
          w.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        statuses[i] = status_of(w.answer(30s));
      });
    }
    for (auto& t : senders) t.join();
    for (int st : statuses) EXPECT_EQ(st, 413);
  }
  EXPECT_LT(peak_resident_bytes(s().pid()) - base, 64 * kMiB);
  // A sign-in of the usual size still works.
  Account a = register_company(s());
  EXPECT_EQ(s().call("POST", "/auth/login", Json{{"email", a.email}, {"password", a.password}}).status, 200);
}

TEST_F(Bodies, JsonPastItsDepthOrValueBoundIsRefusedAsInvalid) {
  Account a = register_company(s());
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "{\"subject\":";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += "}";
  std::string values = "{\"subject\":\"x\",\"body\":[1";
  for (int i = 1; i < 200000; ++i) values += ",1";
  values += "]}";
  struct Case {
    const char* what;
    std::string body;
    const char* code;
  };
  const Case cases[] = {
      {"40 objects deep", deep, "invalid_json"},
      {"200 000 values", values, "invalid_json"},
      {"within both bounds", "{\"subject\":[[[[1]]]],\"body\":\"Текст обращения\"}", "invalid_input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_error(s().raw("POST", "/support/tickets", c.body, "application/json", a.token), 400, c.code);
  }
}

}  // namespace
}  // namespace ilvara::server::test
