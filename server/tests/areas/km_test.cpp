// KM routes over HTTP: preview, print sessions, intents, claims with their packages, outcomes, reprints, control scans.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <openssl/evp.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "db/connection.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

using common::base64_encode;
using common::is_uuid;
using common::parse_strict_json;
using common::sha256_hex;
using db::Conn;
using db::Stmt;

// Takes marking codes through preview, print intent, claim, reported outcome, control scan and
// reprint over HTTP. An intent needs a print session of the same member; claiming it yields a
// dispatch ID and the print package, and the outcome is reported under that dispatch ID. Matrices
// are drawn as images and read back with ZXing, so the tests compare what a scanner would see and
// not just the JSON. Each test registers its own company, since a code already held blocks a
// second original within that company.
const std::string kGs(1, '\x1d');
// A full scan with the serial zero-padded to seven digits: 1 gives 0000001. Different serials give
// different codes, which keeps the duplicate rule out of the way. The separators end the fields of
// variable length.
std::string scan_code(int serial) {
  char s[16];
  std::snprintf(s, sizeof s, "%07d", serial);
  return "0104600439931256" "21" + std::string(s) + kGs + "91EE06" + kGs + "92" +
         "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXoxMjM0NTY3ODk=";
}

// Valid settings that tests vary by width or by patching. Replies are compared with the whole
// object, so the fractional and negative offset must come back unchanged too.
Json settings(double width = 58) {
  return {{"printerName", "Zebra ZD421"}, {"paperWidthMm", width}, {"paperHeightMm", 40},
          {"marginMm", 2}, {"offsetXmm", 0}, {"offsetYmm", -1.5}};
}

// Draws the module matrix at 4 pixels per module inside its quiet zone and reads it back.
std::optional<std::pair<std::string, std::string>> decode(const Json& matrix) {
  int n = matrix["width"];
  // The quiet zone is added on both sides before scaling: 22 modules with a quiet zone of 1 give
  // (22 + 2) * 4 = 96 pixels.
  const int px = 4, quiet = matrix["quietZoneModules"].get<int>(), side = (n + 2 * quiet) * px;
  // Starts all white, so the quiet zone needs no drawing and only dark modules are painted.
  std::vector<uint8_t> image(static_cast<size_t>(side) * side, 255);
  // Modules are stored row by row, so row r and column c are found at r * n + c; each dark one
  // becomes a 4 by 4 block of black pixels.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (matrix["modules"][static_cast<size_t>(r * n + c)] == 1)
        for (int y = 0; y < px; ++y)
          for (int x = 0; x < px; ++x) image[static_cast<size_t>((r + quiet) * px + y) * side + (c + quiet) * px + x] = 0;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
  // The reader gets a view of the pixels, so image must stay alive during this call.
  auto result = ZXing::ReadBarcode({image.data(), side, side, ZXing::ImageFormat::Lum}, hints);
  if (!result.isValid()) return std::nullopt;
  const auto& b = result.bytes();
  // The bytes are returned raw, which keeps the group separators for the comparison with the scan.
  return std::make_pair(result.symbologyIdentifier(), std::string(b.begin(), b.end()));
}

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so the padding is cut off afterwards. "YWI=" gives n = 3 and pad = 1, leaving the two bytes
// "ab". Input it rejects gives an empty string.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Shared requests for the tests: one opens a print session, the other creates an intent in it.
class Km : public SharedServerTest<Km> {
 protected:

  std::string session(const Account& a) {
    Reply r = s().call("POST", "/km/sessions", Json::object(), a.token);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. On failure the ID falls back to an empty text.
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_TRUE(r.json.contains("expiresAt"));
    return r.json.value("id", "");
  }
  // Without a request_id each call is a new request. Tests of repeated requests pass the same ID
  // twice.
  Reply create(const Account& a, const std::string& sid, const std::string& scan, const std::string& request_id = "",
               const Json& set = settings()) {
    return s().call("POST", "/km/print-intents",
                    Json{{"sessionId", sid}, {"requestId", request_id.empty() ? new_uuid_text() : request_id},
                         {"scan", scan}, {"settings", set}},
                    a.token);
  }
};

TEST_F(Km, PreviewOfARealMarkingCodeDecodesBackToTheScan) {
  Account a = register_company(s());
  // A plain scan, the same scan with a leading separator, and a shorter code with other fields
  // after the serial.
  for (const std::string& scan : {scan_code(1), kGs + scan_code(1), "0104600439931256215Ab3C8D" + kGs + "93dGVz"}) {
    Reply r = s().call("POST", "/km/preview", Json{{"scan", scan}, {"settings", settings(58.1)}}, a.token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["settings"], settings(58.1));
    EXPECT_EQ(r.json["matrix"]["format"], "gs1-datamatrix-ecc200");
    EXPECT_EQ(r.json["matrix"]["width"], r.json["matrix"]["height"]);
    auto decoded = decode(r.json["matrix"]);
    ASSERT_TRUE(decoded);
    // "]d2" is the symbology identifier of a GS1 DataMatrix; a plain DataMatrix with the same text
    // would report another one.
    EXPECT_EQ(decoded->first, "]d2");
    // A leading separator is not part of the content, so the matrix must hold the scan without it.
    EXPECT_EQ(decoded->second, scan[0] == kGs[0] ? scan.substr(1) : scan);
  }
}

TEST_F(Km, PreviewRefusesImplausibleScansAndBadSettings) {
  Account a = register_company(s());
  // In turn: a bare number without field prefixes, a code whose separators are missing, one with a
  // trailing line end, and an empty scan.
  const std::pair<std::string, std::string> scans[] = {
      {"4600439931256", "km_invalid_scan"},
      {"0104600439931256215Ab3C8D91EE0692YWJjZGVmZ2hp", "km_invalid_scan"},  // GS lost
      {"0104600439931256215Ab3C8D\r\n", "km_invalid_scan"},
      {"", "km_invalid_scan"},
  };
  for (const auto& [scan, code] : scans) {
    Reply r = s().call("POST", "/km/preview", Json{{"scan", scan}, {"settings", settings()}}, a.token);
    EXPECT_EQ(r.status, 400) << scan;
    EXPECT_EQ(r.error(), code) << r.body;
  }
  // Each patch spoils one field of otherwise valid settings. A margin of 20, for example, takes up
  // the whole paper height of 40 from both sides.
  const char* patches[] = {R"({"paperWidthMm":4.9})", R"({"marginMm":20})", R"({"offsetXmm":50.05})",
                           R"({"printerName":""})", R"({"extra":true})"};
  for (const char* patch : patches) {
    Json set = settings();
    set.merge_patch(Json::parse(patch));
    if (std::string(patch).find("extra") != std::string::npos) set["extra"] = true;
    Reply r = s().call("POST", "/km/preview", Json{{"scan", scan_code(2)}, {"settings", set}}, a.token);
    EXPECT_EQ(r.status, 400) << patch;
    EXPECT_EQ(r.error(), "invalid_settings") << r.body;
  }
  // Settings that are missing altogether are refused too.
  EXPECT_EQ(s().call("POST", "/km/preview", Json{{"scan", scan_code(2)}}, a.token).status, 400);
}

// The settings cases shared with the native print command and the panel: the service's column against the
// real service (accepted by the preview, or refused with invalid_settings).
TEST_F(Km, SharedSettingsCasesMatchTheServiceColumn) {
  std::ifstream in(ILVARA_KM_SETTINGS_CASES);
  ASSERT_TRUE(in) << ILVARA_KM_SETTINGS_CASES;
  Json file = Json::parse(in);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(file["cases"].empty());
  Account a = register_company(s());
  for (const auto& c : file["cases"]) {
    // Each case starts from a new copy of the base, so the overrides of one case do not leak into
    // the next.
    Json set = file["base"];
    // update stores a null as a value, where merge_patch would remove the key.
    set.update(c["set"]);
    Reply r = s().call("POST", "/km/preview", Json{{"scan", scan_code(5)}, {"settings", set}}, a.token);
    SCOPED_TRACE(c["what"].get<std::string>() + ": " + r.body.substr(0, 200));
    if (c["service"].get<bool>()) {
      EXPECT_EQ(r.status, 200);
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.error(), "invalid_settings");
    }
  }
}

TEST_F(Km, ViewersSeeTheHistoryButPrintNothing) {
  Account owner = register_company(s());
  Account viewer = add_member(s(), owner, "viewer");
  Account worker = add_member(s(), owner, "worker");
  // The access route answers a viewer with a reason instead of an error status.
  EXPECT_EQ(s().call("GET", "/km/access", std::nullopt, viewer.token).json,
            (Json{{"allowed", false}, {"reason", "forbidden"}}));
  EXPECT_EQ(s().call("GET", "/km/access", std::nullopt, worker.token).json["allowed"], true);
  EXPECT_EQ(s().call("GET", "/km/print-intents", std::nullopt, viewer.token).status, 200);
  EXPECT_EQ(s().call("POST", "/km/preview", Json{{"scan", scan_code(3)}, {"settings", settings()}}, viewer.token).status, 403);
  EXPECT_EQ(s().call("POST", "/km/sessions", Json::object(), viewer.token).status, 403);
  // The worker's session and intent give the following refusals a real target, so they come from
  // the caller's rights and not from a missing intent.
  std::string sid = session(worker);
  Reply made = create(worker, sid, scan_code(3));
  ASSERT_EQ(made.status, 201);
  std::string id = made.json["id"];
  EXPECT_EQ(s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), viewer.token).status, 403);
  EXPECT_EQ(s().call("POST", "/km/print-intents/" + id + "/verify", Json{{"scan", scan_code(3)}}, viewer.token).status, 403);
  // Someone else's intent cannot be claimed either.
  EXPECT_EQ(s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), owner.token).status, 403);
  // Nor can a print session of another member be used.
  EXPECT_EQ(create(owner, sid, scan_code(4)).error(), "km_session_expired");
}

TEST_F(Km, OneScanOneIntentOneDispatchOneOutcome) {
  Account a = register_company(s());
  std::string sid = session(a);
  const std::string scan = scan_code(10), request_id = new_uuid_text();
  // The preview's matrix is the reference for the matrices of the intent and of the package.
  Reply preview = s().call("POST", "/km/preview", Json{{"scan", scan}, {"settings", settings()}}, a.token);

  Reply made = create(a, sid, scan, request_id);
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json["created"], true);
  EXPECT_EQ(made.json["state"], "ready");
  EXPECT_EQ(made.json["sessionId"], sid);
  EXPECT_EQ(made.json["settings"], settings());
  EXPECT_EQ(made.json["matrix"], preview.json["matrix"]);
  std::string id = made.json["id"];

  // The same request again answers the same intent, not a new one.
  Reply again = create(a, sid, scan, request_id);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json["id"], id);
  EXPECT_EQ(again.json["created"], false);
  // A request ID is bound to its first scan: reusing it with another code is a conflict, not a
  // repeat.
  EXPECT_EQ(create(a, sid, scan_code(11), request_id).error(), "km_request_conflict");
  // Another request with a scan the company already holds.
  Reply dup = create(a, sid, kGs + scan);
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.error(), "km_duplicate_scan");
  EXPECT_EQ(dup.json["existingId"], id);

  Reply claim = s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), a.token);
  ASSERT_EQ(claim.status, 200) << claim.body;
  EXPECT_EQ(claim.json["id"], id);
  EXPECT_TRUE(is_uuid(claim.json["dispatchId"].get<std::string>()));
  // The hash announced at creation must still hold for the package handed out at the claim.
  EXPECT_EQ(claim.json["payloadSha256"], made.json["payloadSha256"]);
  EXPECT_EQ(claim.json["settings"], settings());
  std::string b64 = claim.json["payloadBase64"];
  std::string package = base64_decode(b64);
  // Encoding the decoded bytes again must reproduce the text exactly, which rules out stray
  // characters and wrong padding.
  EXPECT_EQ(base64_encode(package), b64);  // canonical
  EXPECT_EQ(sha256_hex(package), claim.json["payloadSha256"]);
  Json parsed = parse_strict_json(package);
  EXPECT_EQ(parsed["settings"], settings());
  EXPECT_EQ(parsed["matrix"], preview.json["matrix"]);
  // rfind from position 0 is a starts-with test. It pins the key order and the absence of spaces,
  // which matter because the hash covers the exact bytes.
  EXPECT_EQ(package.rfind(R"({"matrix":{"format":"gs1-datamatrix-ecc200","width":)", 0), 0u);
  auto decoded = decode(parsed["matrix"]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->second, scan);

  EXPECT_EQ(s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), a.token).error(), "km_already_claimed");
  const std::string dispatch = claim.json["dispatchId"];
  const std::string result = "/km/print-intents/" + id + "/result";
  // An unknown dispatch gives 404. The rest give 400: a spooled job needs a positive whole jobId,
  // a failed one must not carry any, and "printed" is not an outcome.
  const std::pair<Json, int> bad_results[] = {
      {{{"dispatchId", new_uuid_text()}, {"outcome", "spooled"}, {"jobId", 5}}, 404},
      {{{"dispatchId", dispatch}, {"outcome", "spooled"}}, 400},
      {{{"dispatchId", dispatch}, {"outcome", "spooled"}, {"jobId", 0}}, 400},
      {{{"dispatchId", dispatch}, {"outcome", "spooled"}, {"jobId", 1.5}}, 400},
      {{{"dispatchId", dispatch}, {"outcome", "failed"}, {"jobId", 5}}, 400},
      {{{"dispatchId", dispatch}, {"outcome", "printed"}}, 400},
  };
  for (const auto& [body, status] : bad_results) EXPECT_EQ(s().call("POST", result, body, a.token).status, status) << body;
  // Succeeds after all those refusals, so none of them recorded a result.
  ASSERT_EQ(s().call("POST", result, Json{{"dispatchId", dispatch}, {"outcome", "spooled"}, {"jobId", 42}}, a.token).status, 200);
  // The first outcome is final, even against a different one: the history below still says
  // "spooled".
  Reply twice = s().call("POST", result, Json{{"dispatchId", dispatch}, {"outcome", "unknown"}}, a.token);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.error(), "km_result_recorded");

  Json history = s().call("GET", "/km/print-intents", std::nullopt, a.token).json;
  // One entry: neither the repeated request, the conflict nor the duplicate left an intent behind.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["id"], id);
  EXPECT_EQ(history[0]["state"], "spooled");
  EXPECT_EQ(history[0]["jobId"], 42);
  EXPECT_FALSE(history[0].contains("scanVerifiedAt"));
}

// A dispatch reported "failed" reached no printer: the next scan of its code is a new original, printed without
// a reason. "unknown" (it may have printed) and "spooled" keep the code in the company's history.
TEST_F(Km, OnlyAFailedDispatchLeavesItsCodeFreeForTheNextScan) {
  Account a = register_company(s());
  const std::pair<const char*, bool> cases[] = {{"failed", true}, {"unknown", false}, {"spooled", false}};
  int serial = 300;
  for (const auto& [outcome, free] : cases) {
    SCOPED_TRACE(outcome);
    // The cases share a company, so each takes its own serial, beginning with 301.
    const std::string scan = scan_code(++serial);
    std::string sid = session(a);
    std::string first = create(a, sid, scan).json["id"];
    Reply claim = s().call("POST", "/km/print-intents/" + first + "/claim", Json::object(), a.token);
    Json report = {{"dispatchId", claim.json["dispatchId"]}, {"outcome", outcome}};
    // Only a spooled outcome may carry a job ID.
    if (std::string(outcome) == "spooled") report["jobId"] = 7;
    ASSERT_EQ(s().call("POST", "/km/print-intents/" + first + "/result", report, a.token).status, 200);

    Reply next = create(a, sid, scan);
    if (!free) {
      EXPECT_EQ(next.error(), "km_duplicate_scan");
      EXPECT_EQ(next.json["existingId"], first);
      continue;
    }
    ASSERT_EQ(next.status, 201) << next.body;
    EXPECT_NE(next.json["id"], first);
    EXPECT_EQ(next.json["created"], true);
    // The new original holds the code from now on, as any other.
    std::string second = next.json["id"];
    Reply claimed = s().call("POST", "/km/print-intents/" + second + "/claim", Json::object(), a.token);
    ASSERT_EQ(claimed.status, 200) << claimed.body;
    Reply third = create(a, sid, scan);
    EXPECT_EQ(third.error(), "km_duplicate_scan");
    // The duplicate must point to the new original and not to the failed intent that held the same
    // code before.
    EXPECT_EQ(third.json["existingId"], second);
  }
}

TEST_F(Km, ConcurrentClaimsYieldOneDispatch) {
  Account a = register_company(s());
  std::string sid = session(a);
  for (int round = 0; round < 5; ++round) {
    // A new code per round, 100 to 104, because the earlier ones are already held by the company.
    Reply made = create(a, sid, scan_code(100 + round));
    ASSERT_EQ(made.status, 201);
    std::string id = made.json["id"];
    std::atomic<int> ok{0}, conflict{0};
    std::vector<std::thread> threads;
    std::mutex mu;
    std::set<std::string> dispatches;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        Reply r = s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), a.token);
        if (r.status == 200) {
          ++ok;
          // The counters are atomic, but the set is not, so inserting needs the lock.
          std::lock_guard<std::mutex> lock(mu);
          dispatches.insert(r.json["dispatchId"].get<std::string>());
        } else if (r.status == 409 && r.error() == "km_already_claimed") {
          ++conflict;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    // One success and seven conflicts account for all eight threads, so no claim ended in any
    // other answer.
    EXPECT_EQ(conflict.load(), 7);
    EXPECT_EQ(dispatches.size(), 1u);
  }
}

TEST_F(Km, ReprintAndControlScan) {
  Account a = register_company(s());
  std::string sid = session(a);
  const std::string scan = scan_code(200);
  std::string id = create(a, sid, scan).json["id"];
  Reply claim = s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), a.token);
  ASSERT_EQ(s().call("POST", "/km/print-intents/" + id + "/result",
                     Json{{"dispatchId", claim.json["dispatchId"]}, {"outcome", "unknown"}}, a.token).status, 200);

  const std::string verify = "/km/print-intents/" + id + "/verify";
  // A mismatch is a valid answer with status 200 and leaves no verification time; a malformed
  // scan, as in the next request, is an error.
  Reply miss = s().call("POST", verify, Json{{"scan", scan_code(201)}}, a.token);
  ASSERT_EQ(miss.status, 200);
  EXPECT_EQ(miss.json["match"], false);
  EXPECT_FALSE(miss.json.contains("scanVerifiedAt"));
  EXPECT_EQ(s().call("POST", verify, Json{{"scan", "line\nbreak"}}, a.token).status, 400);
  Reply hit = s().call("POST", verify, Json{{"scan", scan}}, a.token);
  EXPECT_EQ(hit.json["match"], true);
  EXPECT_TRUE(hit.json["scanVerifiedAt"].is_string());

  const std::string reprint = "/km/print-intents/" + id + "/reprint";
  // The reason has 12 characters with its spaces but 7 without them, so padding must not make a
  // short reason long enough. The request ID stays the same through all the refused attempts
  // below.
  Json body = {{"sessionId", session(a)}, {"requestId", new_uuid_text()}, {"reason", "   коротко  "}, {"settings", settings(100)}};
  EXPECT_EQ(s().call("POST", reprint, body, a.token).status, 400);
  // Control characters would reach the audit trail and the screens; a text area keeps its line breaks.
  for (const char* bad : {"Этикетка\x1b[2J замялась", "Этикетка замялась\x07\x07", "\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B\u200B"}) {
    body["reason"] = bad;
    EXPECT_EQ(s().call("POST", reprint, body, a.token).status, 400) << bad;
  }
  // The length is given because a plain literal would end at the zero byte: 8 Cyrillic letters of
  // 2 bytes, the zero, and 8 more letters make 16 + 1 + 16 = 33.
  body["reason"] = std::string("Этикетка\0замялась", 33);
  EXPECT_EQ(s().call("POST", reprint, body, a.token).status, 400);
  body["reason"] = "Этикетка замялась\r\nв принтере";
  // Created with the request ID of the refused attempts, so a refusal does not use the ID up.
  Reply copy = s().call("POST", reprint, body, a.token);
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(copy.json["created"], true);
  EXPECT_EQ(copy.json["reprintOf"], id);
  EXPECT_EQ(copy.json["state"], "ready");
  // The copy is printed with the settings of its own request, 100 wide, not with those of the
  // original.
  EXPECT_EQ(copy.json["settings"], settings(100));
  EXPECT_EQ(s().call("POST", reprint, body, a.token).json["created"], false);  // same requestId
  std::string copy_id = copy.json["id"];
  Reply copy_claim = s().call("POST", "/km/print-intents/" + copy_id + "/claim", Json::object(), a.token);
  ASSERT_EQ(copy_claim.status, 200);
  EXPECT_NE(copy_claim.json["dispatchId"], claim.json["dispatchId"]);
  Json package = parse_strict_json(base64_decode(copy_claim.json["payloadBase64"]));
  auto decoded = decode(package["matrix"]);
  ASSERT_TRUE(decoded);
  // The reprint request carried no scan: the code comes from the original intent.
  EXPECT_EQ(decoded->second, scan);
  // A control scan of the reprint compares with the same original.
  EXPECT_EQ(s().call("POST", "/km/print-intents/" + copy_id + "/verify", Json{{"scan", scan}}, a.token).json["match"], true);

  Json history = s().call("GET", "/km/print-intents", std::nullopt, a.token).json;
  ASSERT_EQ(history.size(), 2u);
  // The newest entry comes first, so the copy precedes its original. The original keeps its
  // outcome and its verification time.
  EXPECT_EQ(history[0]["id"], copy_id);
  EXPECT_EQ(history[0]["state"], "claimed");
  EXPECT_EQ(history[1]["state"], "unknown");
  EXPECT_TRUE(history[1]["scanVerifiedAt"].is_string());
  Reply audit = s().call("GET", "/audit", std::nullopt, a.token);
  EXPECT_NE(audit.body.find("km.reprint_created"), std::string::npos);
  // The first 20 characters end before the first separator, which JSON would escape; searching for
  // the whole scan could miss a code that is there.
  EXPECT_EQ(audit.body.find(scan.substr(0, 20)), std::string::npos);  // the code itself is not in the trail
}

TEST_F(Km, AnExpiredPrintSessionCreatesAndClaimsNothing) {
  Account a = register_company(s());
  std::string sid = session(a);
  // Created while the session is still valid, so that the claim below fails because of the expiry
  // alone.
  std::string id = create(a, sid, scan_code(400)).json["id"];
  {
    // Fifteen minutes later, as far as the service is concerned.
    Conn c(s().data_dir() + "/ilvara.db");
    Stmt q(c.raw(), "UPDATE km_sessions SET expires_at = 0 WHERE id = ?");
    q.bind(1, sid).run();
  }
  EXPECT_EQ(create(a, sid, scan_code(401)).error(), "km_session_expired");
  EXPECT_EQ(s().call("POST", "/km/print-intents/" + id + "/claim", Json::object(), a.token).error(), "km_session_expired");
  // A fresh session claims nothing of the old one, but prints new scans.
  EXPECT_EQ(create(a, session(a), scan_code(401)).status, 201);
}

TEST_F(Km, AnotherCompanyCannotTouchTheIntents) {
  Account a = register_company(s());
  Account b = register_company(s());
  std::string sid = session(a);
  const std::string scan = scan_code(300);
  std::string id = create(a, sid, scan).json["id"];
  const std::string base = "/km/print-intents/" + id;
  // The answer is 404 and not 403: another company is not told that the intent exists.
  EXPECT_EQ(s().call("POST", base + "/claim", Json::object(), b.token).status, 404);
  EXPECT_EQ(s().call("POST", base + "/verify", Json{{"scan", scan}}, b.token).status, 404);
  EXPECT_EQ(s().call("POST", base + "/result", Json{{"dispatchId", new_uuid_text()}, {"outcome", "failed"}}, b.token).status, 404);
  // The body is valid and uses B's own session, so the 404 can only come from the intent.
  EXPECT_EQ(s().call("POST", base + "/reprint",
                     Json{{"sessionId", session(b)}, {"requestId", new_uuid_text()}, {"reason", "чужая этикетка ок"},
                          {"settings", settings()}}, b.token).status, 404);
  EXPECT_TRUE(s().call("GET", "/km/print-intents", std::nullopt, b.token).json.empty());
  EXPECT_EQ(create(b, sid, scan_code(301)).error(), "km_session_expired");  // A's session
  // The duplicate rule is per company.
  EXPECT_EQ(create(b, session(b), scan).status, 201);
  // Still "ready": none of B's requests changed A's intent.
  EXPECT_EQ(s().call("GET", "/km/print-intents", std::nullopt, a.token).json[0]["state"], "ready");
}

}  // namespace
}  // namespace ilvara::server::test
