// The common layer without the server: one-time codes, encodings, dates and strict JSON.
#include <gtest/gtest.h>

#include <cstdio>

#include <ctime>

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "common/time.h"

namespace ilvara::server::common {
namespace {

struct TotpVector {
  int64_t time;
  const char* sha1;
  const char* sha256;
  const char* sha512;
};

// The published TOTP test vectors: 8 digits, 30-second steps, ASCII keys of 20, 32 and 64 bytes.
TEST(Totp, MatchesTheReferenceVectors) {
  const std::string k1 = "12345678901234567890";
  const std::string k256 = "12345678901234567890123456789012";
  const std::string k512 = "1234567890123456789012345678901234567890123456789012345678901234";
  const TotpVector vectors[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"},
      {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& v : vectors) {
    uint64_t step = totp_step(v.time);
    EXPECT_EQ(hotp(k1, step, 8, TotpHash::sha1), v.sha1) << v.time;
    EXPECT_EQ(hotp(k256, step, 8, TotpHash::sha256), v.sha256) << v.time;
    EXPECT_EQ(hotp(k512, step, 8, TotpHash::sha512), v.sha512) << v.time;
  }
  // Six digits are the last six of the same value.
  EXPECT_EQ(hotp(k1, totp_step(59), 6), "287082");
}

TEST(Base32, RoundTripsTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "MY"}, {"fo", "MZXQ"}, {"foo", "MZXW6"}, {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base32_encode(plain), encoded);
    EXPECT_EQ(base32_decode(encoded).value(), plain);
  }
  EXPECT_FALSE(base32_decode("MZ1W").has_value());
}

TEST(IsoTime, ReadsZonedTimesAndRefusesTheRest) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2026-10-22T09:00:00Z", 1792659600000},
      {"2026-10-22T12:00:00+03:00", 1792659600000},
      {"2026-10-22T09:00Z", 1792659600000},
      {"2026-10-22T09:00:00.250Z", 1792659600250},
      {"2026-10-22T05:30:00-0330", 1792659600000},
      {"2026-10-22T09:00:00", std::nullopt},  // no zone
      {"2026-02-30T09:00:00Z", std::nullopt},
      {"2026-10-22", std::nullopt},
      {"22.10.2026 09:00", std::nullopt},
      {"2026-10-22T24:00:00Z", std::nullopt},
      // The range is the UTC value's: what is stored reads back as the same instant.
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:00:00-05:00", 4 * 3600 * 1000},
      {"1970-01-01T00:00:00+01:00", std::nullopt},
      {"1969-12-31T23:59:59.999Z", std::nullopt},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"9999-12-31T23:59:59.999+01:00", 253402297199999},
      {"9999-12-31T23:59:59.999-23:59", std::nullopt},
      {"9999-12-31T23:00:00.000-01:00", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_iso_time(text), expected) << text;
    if (expected) EXPECT_EQ(parse_iso_time(iso_time(*expected)), expected) << text;
  }
  EXPECT_EQ(iso_time(1792659600250), "2026-10-22T09:00:00.250Z");
  EXPECT_EQ(iso_time(253402300799999), "9999-12-31T23:59:59.999Z");
  // Texts of recent instants are kept per thread: instants met again, or landing on the same place, read as the
  // calendar says, whatever came before them.
  auto reference = [](int64_t ms) {
    const time_t secs = static_cast<time_t>(ms / 1000);
    tm t{};
    gmtime_r(&secs, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return std::string(buf);
  };
  for (int round = 0; round < 3; ++round) {
    for (int64_t i = 0; i < 2000; ++i) {
      // Dates met again; then every millisecond of two seconds; then both mixed.
      const int64_t ms = 1792659600250 + (round == 1 ? i : (i % 37) * 86'400'123 + (round == 2 ? i : 0));
      ASSERT_EQ(iso_time(ms), reference(ms)) << ms;
    }
  }
}

TEST(TextChecks, NamesAndFreeTextsRefuseControlAndInvisibleContent) {
  struct Case {
    std::string text;
    TextFault name, one_line, multi_line;
  };
  using F = TextFault;
  const Case cases[] = {
      {"ООО Ромашка", F::none, F::none, F::none},
      {"a\u200Db", F::none, F::none, F::none},                        // a joiner inside a visible name
      {"\u200B\u200B\u200B", F::blank, F::blank, F::blank},           // zero-width spaces only
      {"\uFEFF\u2060 \u00A0\u3164", F::blank, F::blank, F::blank},   // BOM, word joiner, spaces, filler
      {"abc\u202Egnp.exe", F::direction, F::none, F::none},           // right-to-left override
      {"\u2067name\u2069", F::direction, F::none, F::none},          // isolate
      {"esc\x1b[31mred", F::control, F::control, F::control},
      {std::string("nul\0x", 5), F::control, F::control, F::control},
      {"next\xC2\x85line", F::control, F::control, F::control},          // C1 control
      {"del\x7f", F::control, F::control, F::control},
      {"line one\r\nline two", F::control, F::control, F::none},        // line breaks only in a text area
      {"tab\there", F::control, F::control, F::control},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(name_fault(c.text), c.name);
    EXPECT_EQ(free_text_fault(c.text, false), c.one_line);
    EXPECT_EQ(free_text_fault(c.text, true), c.multi_line);
    EXPECT_EQ(has_control(c.text), c.one_line == F::control);
  }
}

TEST(StrictJson, RefusesRepeatedMembersAndTrailingText) {
  EXPECT_NO_THROW(parse_strict_json(R"({"a":1,"b":{"a":2}})"));
  EXPECT_THROW(parse_strict_json(R"({"a":1,"a":2})"), std::invalid_argument);
  EXPECT_THROW(parse_strict_json(R"({"x":{"a":1,"a":1}})"), std::invalid_argument);
  EXPECT_THROW(parse_strict_json(R"({"a":1} x)"), std::invalid_argument);
  EXPECT_THROW(parse_strict_json("{\"a\":\"\xff\"}"), std::invalid_argument);
  // The parser alone takes a NUL for the end of the text.
  EXPECT_THROW(parse_strict_json(std::string_view("{\"a\":1}\0garbage", 15)), std::invalid_argument);
  EXPECT_THROW(parse_strict_json(std::string_view("{\"a\":\"x\0\"}", 10)), std::invalid_argument);
  EXPECT_EQ(parse_strict_json(R"({"a":"x\u0000"})")["a"].get<std::string>(), std::string("x\0", 2));
}

TEST(JsonText, EscapesEveryCharacterThatNeedsItWhereverItStands) {
  // Text is scanned eight bytes at a time: a character to escape must be found at every offset of a word,
  // beside multi-byte UTF-8 and bytes that only look alike (0x20, 0x7f, 0xa2, 0xdc).
  const std::pair<char, const char*> escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},  {'\r', "\\r"},
                                                  {'\t', "\\t"},  {'\0', "\\u0000"}, {'\x01', "\\u0001"},
                                                  {'\x1f', "\\u001f"}, {'\x08', "\\u0008"}};
  const std::string filler = "ab \x7f\xc2\xa2\xd0\xbc\xd1\x91x yz\xc3\x9cq";  // 17 bytes, no escape needed
  // Every length up to 18 bytes (short texts, whole words and an overlapping last word) and every position.
  for (const auto& [c, escaped] : escapes)
    for (size_t length = 0; length <= filler.size(); ++length)
      for (size_t at = 0; at <= length; ++at) {
        const std::string before = filler.substr(0, at), after = filler.substr(at, length - at);
        std::string out;
        append_json_string(out, before + c + after);
        EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << length << " " << at << " " << int(c);
        // Splitting a UTF-8 sequence leaves no valid JSON text to read back; the bytes are still checked above.
        const bool splits = (at < length && (static_cast<unsigned char>(filler[at]) & 0xc0) == 0x80) ||
                            (length < filler.size() && (static_cast<unsigned char>(filler[length]) & 0xc0) == 0x80);
        if (!splits) {
          EXPECT_EQ(Json::parse(out).get<std::string>(), before + c + after);
        }
      }
  std::string plain;
  append_json_string(plain, filler + filler);
  EXPECT_EQ(plain, "\"" + filler + filler + "\"");
}

const std::string kGs(1, '\x1d');
const std::string kScan = "0104600439931256215Ab3C8D" + kGs + "91EE06" + kGs + "92YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=";

}  // namespace
}  // namespace ilvara::server::common
