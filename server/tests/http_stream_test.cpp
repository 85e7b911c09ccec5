// Long answers sent in pieces while their handler still writes (chunked transfer coding): the client gets the
// same bytes as a plain answer, the connection goes on after them, and an answer whose handler fails half-way is
// cut, never ended as if it were whole.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "hardening/wire.h"
#include "http/engine.h"
#include "support.h"

using namespace ilvara::server;
using namespace ilvara::server::test;

namespace {

class Streaming : public SharedServerTest<Streaming> {};

std::string get(const std::string& path, const std::string& token, const char* version) {
  return std::string("GET ") + path + " " + version + "\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

TEST_F(Streaming, ALongListComesInPiecesWithTheSameBytesAsAPlainAnswer) {
  Account a = register_company(s());
  // 300 orders with long titles: several pieces of the answer.
  std::string csv = "externalId,article,createdAt,dueAt,title\n";
  for (int i = 0; i < 300; ++i)
    csv += "S-" + std::to_string(1000 + i) + ",ART,2026-10-" + std::to_string(10 + i % 18) +
           "T09:00:00Z,2026-11-10T09:00:00Z,\"Товар \"\"" + std::to_string(i) + "\"\" " + std::string(300, 'x') + "\"\n";
  // Imported without reading the list: the first GET /orders below reads it afresh.
  ASSERT_EQ(s().call("POST", "/orders/import", Json{{"csv", csv}}, a.token).status, 200);

  Wire w(s().port());
  ASSERT_TRUE(w.send(get("/orders", a.token, "HTTP/1.1") + get("/me", a.token, "HTTP/1.1")));
  const std::string streamed = w.answer();
  ASSERT_EQ(status_of(streamed), 200) << streamed.substr(0, 300);
  EXPECT_EQ(header_of(streamed, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(header_of(streamed, "Content-Length"), "");
  EXPECT_EQ(header_of(streamed, "Cache-Control"), "no-store");  // the headers of every answer
  EXPECT_EQ(header_of(streamed, "Content-Type"), "application/json; charset=utf-8");
  // The request pipelined behind it is answered after it, on the same connection.
  const std::string me = w.answer();
  EXPECT_EQ(status_of(me), 200);
  EXPECT_EQ(Json::parse(body_of(me))["user"]["email"], a.email);

  // HTTP/1.0 cannot take chunks: the same bytes as one body with its length.
  Wire old(s().port());
  ASSERT_TRUE(old.send(get("/orders", a.token, "HTTP/1.0")));
  const std::string plain = old.answer();
  ASSERT_EQ(status_of(plain), 200);
  EXPECT_EQ(header_of(plain, "Transfer-Encoding"), "");
  EXPECT_EQ(body_of(streamed), body_of(plain));
  // Nothing was written since: the list is answered from what was kept, with its length, and the same bytes.
  Wire again(s().port());
  ASSERT_TRUE(again.send(get("/orders", a.token, "HTTP/1.1")));
  const std::string kept = again.answer();
  EXPECT_EQ(header_of(kept, "Content-Length"), std::to_string(body_of(streamed).size()));
  EXPECT_EQ(header_of(kept, "Cache-Control"), "no-store");
  EXPECT_EQ(body_of(kept), body_of(streamed));

  // The list is the pages of the company joined.
  Json list = Json::parse(body_of(streamed));
  ASSERT_EQ(list.size(), 300u);
  Json pages = Json::array();
  for (int page = 1; page <= 3; ++page) {
    Reply r = s().call("GET", "/orders/page?pageSize=100&page=" + std::to_string(page), std::nullopt, a.token);
    for (const auto& o : r.json["items"]) pages.push_back(o);
  }
  EXPECT_TRUE(list == pages) << "the list differs from its pages";

  // HEAD: the head only, and the connection goes on.
  Wire head(s().port());
  ASSERT_TRUE(head.send("HEAD /orders HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + a.token + "\r\n\r\n" +
                        get("/me", a.token, "HTTP/1.1")));
  const std::string h = head.answer();
  EXPECT_EQ(status_of(h), 200);
  EXPECT_EQ(body_of(h), "");
  EXPECT_EQ(status_of(head.answer()), 200);
}

// The engine on its own, with a handler that streams and then ends, fails or forgets to end.
TEST(StreamingEngine, AnAnswerIsEndedOnlyByItsHandler) {
  enum class Then { end, fail, forget };
  for (Then then : {Then::end, Then::fail, Then::forget}) {
    http::EngineHandlers h;
    h.serve = [then](http::Request&, http::AnswerStream* stream) {
      if (!stream) throw std::runtime_error("no stream for an HTTP/1.1 GET");
      stream->begin(200, {{"Content-Type", "application/json"}});
      stream->piece("[1,");
      stream->piece("2,");
      if (then == Then::fail) throw std::runtime_error("the database went away");
      if (then == Then::end) {
        stream->piece("3]");
        stream->end();
      }
      return http::Answer{500, {}, std::make_shared<const std::string>("not sent")};
    };
    h.refuse = [](const http::Request&, int status, const char*, const char*) {
      return http::Answer{status, {}, std::make_shared<const std::string>("refused")};
    };
    http::Engine engine(h, http::EngineLimits{});
    const int port = engine.bind("127.0.0.1", 0);
    std::thread runner([&] { engine.run(); });
    {
      Wire w(port);
      ASSERT_TRUE(w.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
      const std::string answer = w.answer(std::chrono::seconds(5));
      if (then == Then::end) {
        EXPECT_EQ(body_of(answer), "[1,2,3]");
        ASSERT_TRUE(w.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));  // the connection goes on
        EXPECT_EQ(body_of(w.answer(std::chrono::seconds(5))), "[1,2,3]");
      } else {
        EXPECT_EQ(answer, "") << "an answer cut half-way must not arrive whole: " << answer;
        EXPECT_TRUE(w.closed_within(std::chrono::seconds(5)));
      }
    }
    engine.stop();
    runner.join();
  }
}

}  // namespace
