// The print journal of an order: one job per Idempotency-Key, reprints with a reason, the operator's mark and the
// recorded failure, the scan that confirms a submitted label, and "packed" refused until the assembly is done.
#include <gtest/gtest.h>

#include <cctype>

#include "support.h"

namespace ilvara::server::test {
namespace {

class PrintJobs : public SharedServerTest<PrintJobs> {
 protected:
  void SetUp() override {
    owner_ = register_company(s());
    auto orders = import_orders(s(), owner_,
                                "externalId,article,createdAt,dueAt\n"
                                "J-1,A,2026-10-22T09:00:00Z,2030-10-22T12:00:00Z\n"
                                "J-2,A,2026-10-22T10:00:00Z,2030-10-22T12:00:00Z\n");
    order_ = orders["J-1"]["id"];
    other_order_ = orders["J-2"]["id"];
  }
  std::string add_code(const std::string& value) {
    Reply r = s().call("POST", "/orders/" + order_ + "/codes",
                       Json{{"kind", "marketplace_label"}, {"label", "Этикетка " + value}, {"value", value},
                            {"originalCodeConfirmed", true}},
                       owner_.token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json["id"];
  }
  Reply create(const std::string& order, const std::string& key, const Json& body) {
    return s().call("POST", "/orders/" + order + "/print-jobs", body, owner_.token, {{"Idempotency-Key", key}});
  }
  Reply job_call(const std::string& job, const char* what, const Json& body) {
    return s().call("POST", "/print-jobs/" + job + "/" + what, body, owner_.token);
  }
  Reply scan(const std::string& value) {
    return s().call("POST", "/orders/" + order_ + "/scan", Json{{"value", value}}, owner_.token);
  }
  Reply pack() { return s().call("PATCH", "/orders/" + order_, Json{{"status", "packed"}}, owner_.token); }
  Json detail() { return s().call("GET", "/orders/" + order_ + "/detail", std::nullopt, owner_.token).json; }

  Account owner_;
  std::string order_, other_order_;
};

// A creation repeated unchanged with its key gets the same job; the key with anything else is refused; a new key
// is a new request, which for a code that has a job already is a reprint and needs a reason.
TEST_F(PrintJobs, OneJobPerIdempotencyKey) {
  const std::string code = add_code("WB-0001");
  const std::string k1 = new_uuid_text(), k2 = new_uuid_text();
  const Json first = {{"codeId", code}, {"printerName", "Zebra ZD420 "}};
  const Json reprint = {{"codeId", code}, {"printerName", "Zebra ZD420 "}, {"reprintReason", "  Замялась этикетка "}};
  struct Case {
    const char* what;
    std::string order, key;
    Json body;
    int status;
    std::string error;
    int job;  // which created job the answer is (1, 2), or 0
  };
  const Case cases[] = {
      {"first creation", order_, k1, first, 201, "", 1},
      {"same key, same body: the same job", order_, k1, first, 200, "", 1},
      {"same key, key in upper case", order_, [&] {
         std::string up = k1;
         for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return up;
       }(), first, 200, "", 1},
      {"same key, other printer", order_, k1, {{"codeId", code}, {"printerName", "Zebra ZD420"}}, 409,
       "idempotency_conflict", 0},
      {"same key, a reason added", order_, k1, reprint, 409, "idempotency_conflict", 0},
      {"same key, other order", other_order_, k1, {{"codeId", code}, {"printerName", "Zebra ZD420 "}}, 409,
       "idempotency_conflict", 0},
      {"other key, no reason: a reprint without one", order_, k2, first, 409, "reprint_reason_required", 0},
      {"other key, reason too short", order_, k2, {{"codeId", code}, {"printerName", "P"}, {"reprintReason", " ab "}},
       400, "invalid_input", 0},
      {"other key, with a reason", order_, k2, reprint, 201, "", 2},
      {"that key again", order_, k2, reprint, 200, "", 2},
      {"no key", order_, "", first, 400, "invalid_input", 0},
      {"key that is no UUID", order_, "retry-1", first, 400, "invalid_input", 0},
      {"code of another order", other_order_, new_uuid_text(), first, 404, "code_not_found", 0},
  };
  std::string ids[3];
  for (const auto& c : cases) {
    Reply r = create(c.order, c.key, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
    if (c.job == 0) continue;
    if (ids[c.job].empty()) ids[c.job] = r.json["id"];
    EXPECT_EQ(r.json["id"], ids[c.job]) << c.what;
  }
  Json jobs = detail()["printJobs"];
  ASSERT_EQ(jobs.size(), 2u) << jobs.dump();
  EXPECT_EQ(jobs[0]["id"], ids[2]);  // newest first
  EXPECT_EQ(jobs[0]["reprintReason"], "Замялась этикетка");
  EXPECT_EQ(jobs[1]["printerName"], "Zebra ZD420 ");  // kept exactly: a native dispatch needs the device's name
  EXPECT_TRUE(jobs[1]["reprintReason"].is_null());
  EXPECT_EQ(jobs[1]["status"], "queued");
  EXPECT_EQ(jobs[1]["codeId"], code);
  const Json bad_printers[] = {"", "   ", std::string(101, 'P'), "P\tQ", 7};
  for (const auto& p : bad_printers)
    EXPECT_EQ(create(order_, new_uuid_text(), {{"codeId", code}, {"printerName", p}, {"reprintReason", "Повтор"}}).status,
              400) << p.dump();
}

// queued -> submitted (a repeated mark answers the same job) -> failed; nothing moves a failed or confirmed job.
TEST_F(PrintJobs, MarksAndFailuresFollowTheLifecycle) {
  const std::string code = add_code("WB-0002");
  const std::string job = create(order_, new_uuid_text(), {{"codeId", code}, {"printerName", "P"}}).json["id"];
  const Json sent = {{"manualDispatchConfirmed", true}};
  struct Step {
    const char* what;
    Json body;
    int status;
    std::string state;  // the job's status afterwards
  };
  const Step steps[] = {
      {"submitted", {{"manualDispatchConfirmed", false}}, 400, "queued"},
      {"failed", {{"reason", "ab"}}, 400, "queued"},
      {"submitted", sent, 200, "submitted"},
      {"submitted", sent, 200, "submitted"},
      {"failed", {{"reason", "Принтер зажевал ленту"}}, 200, "failed"},
      {"failed", {{"reason", "Ещё раз"}}, 409, "failed"},
      {"submitted", sent, 409, "failed"},
  };
  for (const auto& st : steps) {
    Reply r = job_call(job, st.what, st.body);
    EXPECT_EQ(r.status, st.status) << st.what << " " << st.body.dump() << " " << r.body;
    Json j = detail()["printJobs"][0];
    EXPECT_EQ(j["status"], st.state) << st.what << " " << st.body.dump();
  }
  EXPECT_EQ(detail()["printJobs"][0]["failureReason"], "Принтер зажевал ленту");
  EXPECT_EQ(job_call(new_uuid_text(), "submitted", sent).status, 404);
}

// The scan of a code confirms its submitted jobs (not the queued ones); "packed" waits for every code to be
// verified and every job to be confirmed or failed, and a reprint confirmed by a later scan unblocks it.
TEST_F(PrintJobs, ScanConfirmsSubmittedJobsAndPackingWaitsForTheAssembly) {
  const std::string a = add_code("LBL-A"), b = add_code("LBL-B");
  const Json sent = {{"manualDispatchConfirmed", true}};
  expect_error(pack(), 409, "assembly_incomplete");

  const std::string ja = create(order_, new_uuid_text(), {{"codeId", a}, {"printerName", "P"}}).json["id"];
  const std::string jb = create(order_, new_uuid_text(), {{"codeId", b}, {"printerName", "P"}}).json["id"];
  ASSERT_EQ(job_call(ja, "submitted", sent).status, 200);
  Reply first = scan("LBL-A");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["result"], "verified");
  EXPECT_EQ(first.json["confirmedJobs"], 1);
  EXPECT_EQ(scan("LBL-B").json["confirmedJobs"], 0);  // its job is still queued: nothing was handed to a printer

  auto states = [&] {
    std::map<std::string, std::string> out;
    const Json card = detail();
    for (const auto& j : card["printJobs"]) out[j["id"]] = j["status"];
    return out;
  };
  EXPECT_EQ(states(), (std::map<std::string, std::string>{{ja, "confirmed_by_scan"}, {jb, "queued"}}));
  expect_error(pack(), 409, "assembly_incomplete");  // jb queued
  ASSERT_EQ(job_call(jb, "submitted", sent).status, 200);
  expect_error(pack(), 409, "assembly_incomplete");  // jb submitted, its label not scanned since

  // The code is verified already; the scan of the printed label still confirms the job.
  Reply again = scan("LBL-B");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json["result"], "confirmed");
  EXPECT_EQ(states()[jb], "confirmed_by_scan");

  // A reprint that failed does not hold the order; one that is submitted does until its scan.
  const std::string jr = create(order_, new_uuid_text(), {{"codeId", a}, {"printerName", "P"}, {"reprintReason", "Порвалась"}})
                             .json["id"];
  expect_error(pack(), 409, "assembly_incomplete");
  ASSERT_EQ(job_call(jr, "failed", {{"reason", "Нет ленты"}}).status, 200);
  Reply packed = pack();
  ASSERT_EQ(packed.status, 200) << packed.body;
  EXPECT_EQ(packed.json["status"], "packed");
  expect_error(scan("LBL-A"), 409, "scan_repeat");

  std::vector<std::string> history;
  Json page = s().call("GET", "/orders/" + order_ + "/history?page=1&pageSize=5", std::nullopt, owner_.token).json;
  for (const auto& e : page["items"]) history.push_back(e["action"]);
  EXPECT_EQ(page["total"], 13);
  EXPECT_EQ(page["pageSize"], 5);
  EXPECT_EQ(history, (std::vector<std::string>{
                         "Повторный скан кода «Этикетка LBL-A»",
                         "Статус: «Новый» → «Собран»",
                         "Ошибка печати кода «Этикетка LBL-A» на «P»: Нет ленты",
                         "Записано задание печати кода «Этикетка LBL-A» на «P»; причина повтора: Порвалась",
                         "Скан совпал: код «Этикетка LBL-B», подтверждено заданий печати: 1",
                     }));
  EXPECT_EQ(page["items"][0]["userId"], owner_.user_id);
  Json last = s().call("GET", "/orders/" + order_ + "/history?page=3&pageSize=5", std::nullopt, owner_.token).json;
  ASSERT_EQ(last["items"].size(), 3u);
  EXPECT_EQ(last["items"][2]["action"], "Зарегистрирован код «Этикетка LBL-A» (Этикетка маркетплейса)");
  for (const char* bad : {"page=0", "page=-1", "page=x", "pageSize=101", "page=1e3"})
    EXPECT_EQ(s().call("GET", "/orders/" + order_ + "/history?" + bad, std::nullopt, owner_.token).status, 400) << bad;
}

}  // namespace
}  // namespace ilvara::server::test
