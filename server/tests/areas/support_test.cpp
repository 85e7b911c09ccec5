// Support tickets over HTTP: the conversation, the limits, isolation between companies, and the desk.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace ilvara::server::test {
namespace {

// Drives the ticket endpoints with real requests and checks the status, the error code and what a
// later read returns. A test starts by registering its own company, so exact counts such as one
// listed ticket or fifty-one opened ones depend on no other test's data. Tickets are opened
// through one helper, whose returned id builds the paths for reading, replying and closing. After
// refused calls the tests read the ticket again, to prove that the refusal also changed nothing.
class Support : public SharedServerTest<Support> {};

// Returns the new ticket's id, or an empty string when the reply has none. The status check is
// EXPECT because the ASSERT macros need a function returning void, so a failed opening is recorded
// here and the calling test carries on.
std::string open_ticket(Server& s, const Account& a, const std::string& subject = "Не приходят заказы") {
  Reply r = s.call("POST", "/support/tickets", Json{{"subject", subject}, {"body", "Строка 1\nСтрока 2"}}, a.token);
  EXPECT_EQ(r.status, 201) << r.body;
  return r.json.value("id", "");
}

TEST_F(Support, ConversationFromOpeningToClosing) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  const std::string id = open_ticket(s(), owner, "  Тема с пробелами  ");

  // Another member of the same company may reply to the owner's ticket. The CRLF and the tab must
  // come back byte for byte, as the comparison of the second message below shows.
  ASSERT_EQ(s().call("POST", "/support/tickets/" + id + "/messages", Json{{"body", "Ещё\r\nдеталь\t1"}}, manager.token).status,
            200);
  Reply detail = s().call("GET", "/support/tickets/" + id, std::nullopt, manager.token);
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(detail.json["ticket"]["subject"], "  Тема с пробелами  ");  // kept as typed
  EXPECT_EQ(detail.json["ticket"]["status"], "open");
  // Fatal on a mismatch, because the lines below index both messages. The text sent when opening
  // the ticket counts as the first message, and the manager's reply is the second.
  ASSERT_EQ(detail.json["messages"].size(), 2u);
  EXPECT_EQ(detail.json["messages"][0]["body"], "Строка 1\nСтрока 2");
  EXPECT_EQ(detail.json["messages"][1]["body"], "Ещё\r\nдеталь\t1");
  for (const Json& m : detail.json["messages"]) {
    EXPECT_EQ(m["automated"], false);
    EXPECT_EQ(m["fromAdmin"], false);
  }

  ASSERT_EQ(s().call("POST", "/support/tickets/" + id + "/close", std::nullopt, owner.token).status, 200);
  Reply closed = s().call("GET", "/support/tickets/" + id, std::nullopt, owner.token);
  EXPECT_EQ(closed.json["ticket"]["status"], "closed");
  expect_error(s().call("POST", "/support/tickets/" + id + "/messages", Json{{"body", "после"}}, owner.token), 409,
               "ticket_closed");
  // Closing is repeatable: a second close answers 200 like the first, while a reply to the closed
  // ticket is a 409.
  EXPECT_EQ(s().call("POST", "/support/tickets/" + id + "/close", std::nullopt, owner.token).status, 200);

  Reply list = s().call("GET", "/support/tickets", std::nullopt, owner.token);
  ASSERT_EQ(list.json.size(), 1u);
  EXPECT_EQ(list.json[0]["id"], id);
  EXPECT_FALSE(list.json[0].contains("tenantId"));
  Reply audit = s().call("GET", "/audit", std::nullopt, owner.token);
  std::vector<std::string> actions;
  for (const Json& e : audit.json)
    if (e["code"].get<std::string>().starts_with("support.")) actions.push_back(e["code"]);
  // Newest first. The repeated close adds no second entry, and neither the manager's reply nor the
  // refused one leaves a support entry.
  EXPECT_EQ(actions, (std::vector<std::string>{"support.ticket_closed", "support.ticket_created"}));
  // The texts of the conversation stay out of the audit.
  EXPECT_EQ(audit.body.find("Строка"), std::string::npos);
}

TEST_F(Support, TextsTheServiceRefuses) {
  Account owner = register_company(s());
  const std::string id = open_ticket(s(), owner);
  // Each is one character over its limit; the same texts at 150 and 4000 characters are accepted
  // further down, which pins both bounds exactly.
  const std::string long_subject(151, 'a'), long_body(4001, 'b');
  // A line break is refused in a subject though a body may hold one. The NUL case passes its
  // length, 3 + 1 + 12 bytes for six two-byte letters, since a plain literal would end at the NUL.
  // The last two cases are valid apart from a flag that a client may not set, and the whole
  // request is refused rather than the flag ignored.
  const Json bad_tickets[] = {
      {{"subject", "ab"}, {"body", "три"}},
      {{"subject", "   "}, {"body", "сообщение"}},
      {{"subject", long_subject}, {"body", "сообщение"}},
      {{"subject", "Тема\nв две строки"}, {"body", "сообщение"}},
      {{"subject", "Тема"}, {"body", "  \n\n "}},
      {{"subject", "Тема"}, {"body", long_body}},
      {{"subject", "Тема"}, {"body", std::string("NUL\0внутри", 16)}},
      {{"subject", "Тема"}, {"body", "ESC \x1b[31m"}},
      {{"subject", "Тема"}, {"body", 5}},
      {{"subject", "Тема"}, {"body", "сообщение"}, {"fromAdmin", true}},
      {{"subject", "Тема"}, {"body", "сообщение"}, {"automated", true}},
  };
  for (const Json& b : bad_tickets) EXPECT_EQ(s().call("POST", "/support/tickets", b, owner.token).status, 400) << b;
  EXPECT_EQ(s().call("POST", "/support/tickets", Json{{"subject", std::string(150, 'a')}, {"body", std::string(4000, 'b')}},
                     owner.token).status, 201);
  const Json bad_replies[] = {{{"body", ""}}, {{"body", " \n "}}, {{"body", long_body}},
                              {{"body", "x"}, {"fromAdmin", true}}, {{"body", "x"}, {"automated", true}}};
  for (const Json& b : bad_replies)
    EXPECT_EQ(s().call("POST", "/support/tickets/" + id + "/messages", b, owner.token).status, 400) << b;
  Reply detail = s().call("GET", "/support/tickets/" + id, std::nullopt, owner.token);
  // Only the opening message is there, so none of the refused replies was stored.
  EXPECT_EQ(detail.json["messages"].size(), 1u);
}

TEST_F(Support, CompaniesSeeOnlyTheirOwnAndTheDeskIsClosedToEveryone) {
  Account a = register_company(s());
  Account b = register_company(s());
  const std::string id = open_ticket(s(), a);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/support/tickets/" + id},
           {"POST", "/support/tickets/" + id + "/messages"},
           {"POST", "/support/tickets/" + id + "/close"}}) {
    // The reply carries a valid text, so its 404 can't be mistaken for a complaint about the body.
    // The ticket does exist: another company gets the answer of a missing one, not a 403.
    Json body = method == "POST" && path.ends_with("messages") ? Json{{"body", "чужой ответ"}} : Json::object();
    expect_error(s().call(method, path, method == "GET" ? std::nullopt : std::optional<Json>(body), b.token), 404,
                 "not_found");
  }
  EXPECT_EQ(s().call("GET", "/support/tickets", std::nullopt, b.token).json.size(), 0u);
  // Read with the opener's token: the other company's close attempt had no effect.
  EXPECT_EQ(s().call("GET", "/support/tickets/" + id, std::nullopt, a.token).json["ticket"]["status"], "open");

  // The desk refuses a company's owner even when the ticket is their own.
  for (const Account* who : {&a, &b})
    EXPECT_EQ(s().call("GET", "/admin/support/tickets", std::nullopt, who->token).status, 403);
}

TEST_F(Support, PagesOfFifty) {
  Account owner = register_company(s());
  // One more than a page holds, so the second page must have exactly one ticket. The numbered
  // subjects are distinct and serve as identities in the set below.
  for (int i = 0; i < 51; ++i) open_ticket(s(), owner, "Обращение " + std::to_string(i));
  Reply first = s().call("GET", "/support/tickets?page=1", std::nullopt, owner.token);
  Reply second = s().call("GET", "/support/tickets?page=2", std::nullopt, owner.token);
  ASSERT_EQ(first.json.size(), 50u);
  ASSERT_EQ(second.json.size(), 1u);
  // The latest change first; tickets opened within one millisecond share a time and keep the id order, so
  // the pages are judged by their times and by holding every ticket exactly once.
  std::vector<std::string> times;
  std::set<std::string> subjects;
  for (const Reply* page : {&first, &second})
    for (const auto& t : page->json) {
      times.push_back(t["updatedAt"]);
      subjects.insert(t["subject"].get<std::string>());
    }
  // Walking backwards must give ascending times, which means descending across both pages, and
  // equal neighbours pass. With 50 + 1 rows read, 51 distinct subjects leave no room for a repeat
  // or a gap.
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend())) << "pages not in the order of the latest change";
  EXPECT_EQ(subjects.size(), 51u) << "a ticket was shown twice or not at all";
  EXPECT_EQ(s().call("GET", "/support/tickets?page=3", std::nullopt, owner.token).json.size(), 0u);
  EXPECT_EQ(s().call("GET", "/support/tickets?page=0", std::nullopt, owner.token).status, 400);
}

}  // namespace
}  // namespace ilvara::server::test
