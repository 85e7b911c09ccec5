// Requests refused for what they carry: support texts with C1 controls, direction overrides or nothing visible
// (the shared text checks), a KM requestId repeated with other settings (not the old intent handed back), and a
// new print job for an order that is packed.
#include <gtest/gtest.h>

#include "support.h"

namespace ilvara::server::test {
namespace {

// Each test registers a company of its own, so orders, tickets and intents made by one test don't
// show up in another's.
class Requests : public SharedServerTest<Requests> {};

TEST_F(Requests, SupportTextsPassTheSharedChecks) {
  Account a = register_company(s());
  struct Case {
    const char* what;
    std::string subject, body;
    int status;
  };
  const Case cases[] = {
      {"plain", "Не печатается этикетка", "Строка 1\nСтрока 2\tи табуляция", 201},
      {"C1 control in the subject", "Тема \xC2\x85 с NEL", "Текст обращения", 400},
      {"C1 control in the body", "Тема обращения", "Текст \xC2\x9B" "2J обращения", 400},
      {"subject of invisible characters only", "\u200B\u200B\u200B\u2060\u2060", "Текст обращения", 400},
      {"body of invisible characters only", "Тема обращения", "\u200B\u200B\u200B\u200B", 400},
      {"direction override in the subject", "Счёт \u202Efdp.exe", "Текст обращения", 400},
      {"direction isolate in the body", "Тема обращения", "Текст \u2066обращения\u2069", 400},
  };
  for (const Case& c : cases) {
    Reply r = s().call("POST", "/support/tickets", Json{{"subject", c.subject}, {"body", c.body}}, a.token);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // A reply needs an existing ticket, so a plain one is opened first; the reply must meet the same
  // refusal as an opening text.
  Reply t = s().call("POST", "/support/tickets", Json{{"subject", "Тема обращения"}, {"body", "Текст"}}, a.token);
  ASSERT_EQ(t.status, 201) << t.body;
  expect_error(s().call("POST", "/support/tickets/" + t.json["id"].get<std::string>() + "/messages",
                        Json{{"body", "Ответ \u202Eнаоборот"}}, a.token),
               400, "invalid_input");
}

// Kept apart from the text around it: written inline, "\x1d91" would be read as one longer hex
// escape. It must also stay above kScan, which is built from it at start-up.
const std::string kGs(1, '\x1d');
// GS1 fields: 01 has a fixed 14 digits and needs no separator, while 21 and 91 vary in length and
// are ended by kGs.
const std::string kScan = "0104600439931256" "21" "R29RPT1" + kGs + "91EE06" + kGs + "92" +
                          "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXoxMjM0NTY3ODk=";

// Only the printer name varies, so two requests built here differ in nothing else.
Json km_settings(const std::string& printer) {
  return {{"printerName", printer}, {"paperWidthMm", 58}, {"paperHeightMm", 40},
          {"marginMm", 2},          {"offsetXmm", 0},     {"offsetYmm", 0}};
}

TEST_F(Requests, AKmRequestIdRepeatedWithOtherSettingsIsAnotherRequest) {
  Account a = register_company(s());
  const std::string session = s().call("POST", "/km/sessions", Json::object(), a.token).json["id"];
  const std::string request = new_uuid_text();
  // Session, requestId and scan are the same in every call, which leaves the printer as the sole
  // reason for a conflict.
  auto create = [&](const std::string& printer) {
    return s().call("POST", "/km/print-intents",
                    Json{{"sessionId", session}, {"requestId", request}, {"scan", kScan}, {"settings", km_settings(printer)}},
                    a.token);
  };
  Reply first = create("Zebra ZD421");
  ASSERT_EQ(first.status, 201) << first.body;
  Reply again = create("Zebra ZD421");  // the same request after a lost answer
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["id"], first.json["id"]);
  expect_error(create("Другой принтер"), 409, "km_request_conflict");

  const std::string reprint = "/km/print-intents/" + first.json["id"].get<std::string>() + "/reprint";
  // A reprint has a requestId of its own, shared by the three calls below: 201 for the first, 200
  // for its repeat, 409 once the printer differs.
  const std::string reprint_request = new_uuid_text();
  auto copy = [&](const std::string& printer) {
    return s().call("POST", reprint,
                    Json{{"sessionId", session}, {"requestId", reprint_request}, {"reason", "Этикетка замялась в принтере"},
                         {"settings", km_settings(printer)}},
                    a.token);
  };
  ASSERT_EQ(copy("Zebra ZD421").status, 201);
  EXPECT_EQ(copy("Zebra ZD421").status, 200);
  expect_error(copy("Другой принтер"), 409, "km_request_conflict");
}

TEST_F(Requests, APackedOrderTakesNoNewPrintJob) {
  Account a = register_company(s());
  auto orders = import_orders(s(), a, "externalId,article,createdAt,dueAt\nP-1,A,2026-10-22T09:00:00Z,2030-10-22T12:00:00Z\n");
  const std::string order = orders["P-1"]["id"];
  Reply code = s().call("POST", "/orders/" + order + "/codes",
                        Json{{"kind", "marketplace_label"}, {"label", "Этикетка"}, {"value", "LBL-P1"},
                             {"originalCodeConfirmed", true}},
                        a.token);
  ASSERT_EQ(code.status, 201) << code.body;
  const Json job = {{"codeId", code.json["id"]}, {"printerName", "P"}};
  const std::string key = new_uuid_text();
  // The key is a parameter so that a call can either repeat an earlier job or ask for a new one.
  auto print = [&](const std::string& k, const Json& body) {
    return s().call("POST", "/orders/" + order + "/print-jobs", body, a.token, {{"Idempotency-Key", k}});
  };
  const Reply first = print(key, job);
  ASSERT_EQ(first.status, 201) << first.body;
  // These steps are asserted because the refusal below proves something only if the order really
  // became packed.
  ASSERT_EQ(s().call("POST", "/print-jobs/" + first.json["id"].get<std::string>() + "/submitted",
                     Json{{"manualDispatchConfirmed", true}}, a.token)
                .status,
            200);
  ASSERT_EQ(s().call("POST", "/orders/" + order + "/scan", Json{{"value", "LBL-P1"}}, a.token).status, 200);
  Reply packed = s().call("PATCH", "/orders/" + order, Json{{"status", "packed"}}, a.token);
  ASSERT_EQ(packed.status, 200) << packed.body;

  EXPECT_EQ(print(key, job).status, 200);  // the job recorded before, repeated with its key, is still answered
  // A fresh key and a stated reason leave the packed status as the cause of the refusal, as the
  // error code confirms.
  Json reprint = job;
  reprint["reprintReason"] = "Порвалась этикетка";
  expect_error(print(new_uuid_text(), reprint), 409, "order_packed");
  // One job on the card shows that neither the repeat nor the refused reprint recorded another.
  Json card = s().call("GET", "/orders/" + order + "/detail", std::nullopt, a.token).json;
  EXPECT_EQ(card["printJobs"].size(), 1u) << card.dump();
}

}  // namespace
}  // namespace ilvara::server::test
