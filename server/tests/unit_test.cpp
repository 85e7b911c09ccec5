// Building blocks checked without the server: one-time codes, encodings, dates, marking codes and settings.
#include <gtest/gtest.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include "crypto.h"
#include "km.h"
#include "util.h"

namespace ilvara::server {
namespace {

// One moment in Unix seconds with the code expected from each hash. Codes are kept as text because
// a leading zero counts, as in "07081804".
struct TotpVector {
  int64_t time;
  const char* sha1;
  const char* sha256;
  const char* sha512;
};

// The published TOTP test vectors: 8 digits, 30-second steps, ASCII keys of 20, 32 and 64 bytes.
TEST(Totp, MatchesTheReferenceVectors) {
  // The keys are the raw ASCII bytes, not base32 text; each repeats the same ten digits until it
  // has the length its hash is tested with.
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
    // The step is the time divided by 30 and rounded down, so 59 gives step 1. 1111111109 and
    // 1111111111 are two seconds apart but fall in steps 37037036 and 37037037, which checks the
    // boundary, and 20000000000 needs a time wider than 32 bits.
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
  // The encoded form has no '=' padding: "f" is 8 bits and takes two characters, "foob" is 32 bits
  // and takes seven. Decoding must accept that same unpadded form.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base32_encode(plain), encoded);
    EXPECT_EQ(base32_decode(encoded).value(), plain);
  }
  // The digit 1 is not in the base32 alphabet, which has A to Z and 2 to 7.
  EXPECT_FALSE(base32_decode("MZ1W").has_value());
}

TEST(IsoTime, ReadsZonedTimesAndRefusesTheRest) {
  // The expected values are milliseconds since 1970. 12:00 at +03:00 and 05:30 at -0330 are both
  // 09:00 UTC, so they share one value; seconds may be left out, but a zone may not.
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
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_iso_time(text), expected) << text;
  // Writing gives UTC with three digits of milliseconds, whatever form was read.
  EXPECT_EQ(iso_time(1792659600250), "2026-10-22T09:00:00.250Z");
}

TEST(StrictJson, RefusesRepeatedMembersAndTrailingText) {
  // The same name at another depth is not a repeat: the inner "a" belongs to a different object.
  EXPECT_NO_THROW(parse_strict_json(R"({"a":1,"b":{"a":2}})"));
  EXPECT_THROW(parse_strict_json(R"({"a":1,"a":2})"), std::invalid_argument);
  EXPECT_THROW(parse_strict_json(R"({"x":{"a":1,"a":1}})"), std::invalid_argument);
  EXPECT_THROW(parse_strict_json(R"({"a":1} x)"), std::invalid_argument);
  // The byte 0xff never occurs in UTF-8, so the text is refused although its JSON structure is
  // complete.
  EXPECT_THROW(parse_strict_json("{\"a\":\"\xff\"}"), std::invalid_argument);
}

// The separator is a string of its own because a \x escape takes in all hex digits that follow:
// "\x1d91EE06" would not be GS and then "91EE06".
const std::string kGs(1, '\x1d');
// The scan reads as 01 with the 14-digit GTIN 04600439931256, 21 with the serial 5Ab3C8D, then 91
// and 92, each after a GS that ends the variable-length field before it.
const std::string kScan = "0104600439931256215Ab3C8D" + kGs + "91EE06" + kGs + "92YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=";

TEST(MarkingCode, AcceptsPlausibleCodesAndNamesWhatIsWrong) {
  // A null means the scan is accepted, otherwise the text is a fragment of the expected message.
  // Without separators the serial swallows the tail: 27 characters exceed the limit of 20, while
  // the 15 of the next case fit and need the separate check for a lost GS. The GTIN digits
  // 0460043993125 weighted 3, 1, 3 and so on sum to 94, so the check digit is 6 and the 7 is
  // refused.
  const std::pair<std::string, const char*> cases[] = {
      {kScan, nullptr},
      {kGs + kScan, nullptr},  // leading FNC1 transmitted as GS
      {"0104600439931256215Ab3C8D" + kGs + "93dGVz", nullptr},
      {"0104600439931256215Ab3C8D" + kGs + "8005123456" + kGs + "93dGVz", nullptr},
      {"", "пустое"},
      {"0104600439931256215Ab3C8D91EE0692YWJjZGVmZ2hp", "длиннее 20"},  // the GS separators were lost
      {"0104600439931256215Ab3C8D91EE0692", "потерял разделитель GS"},
      {"0104600439931257215Ab3C8D" + kGs + "93dGVz", "Контрольная цифра"},
      {"0204600439931256215Ab3C8D" + kGs + "93dGVz", "GTIN (01)"},
      {"0104600439931256", "серийного номера"},
      {"0104600439931256215Ab3C8D", "криптографического хвоста"},
      {"0104600439931256215Ab3C8D" + kGs + "93dGVz" + kGs, "разделителем GS"},
      {"0104600439931256215Ab3C8D" + kGs + "77abc", "неизвестный идентификатор"},
      {"0104600439931256215Ab3C8D\n93dGVz", "управляющие"},
      {"01046004399312562" + std::string(600, 'x'), "512"},
  };
  for (const auto& [scan, expected] : cases) {
    auto why = km::check_scan(scan);
    if (!expected) {
      EXPECT_FALSE(why.has_value()) << scan << ": " << why.value_or("");
    } else {
      ASSERT_TRUE(why.has_value()) << scan;
      EXPECT_NE(why->find(expected), std::string::npos) << *why;
    }
  }
}

// The module matrix, drawn at 4 pixels per module with its quiet zone, decodes back to the scan as GS1.
TEST(MarkingCode, MatrixDecodesBackToTheScan) {
  for (const std::string& scan : {kScan, kGs + kScan}) {
    km::Matrix m = km::encode(scan);
    ASSERT_TRUE(km::is_ecc200_square_size(m.size));
    // The quiet zone counts on both sides: a matrix of 24 modules gives (24 + 4) * 4 = 112 pixels.
    const int px = 4, quiet = 2, side = (m.size + 2 * quiet) * px;
    // The image starts all white, so just the dark modules need painting; module (0, 0) begins at
    // pixel row 8, column 8.
    std::vector<uint8_t> image(static_cast<size_t>(side) * side, 255);
    for (int r = 0; r < m.size; ++r)
      for (int c = 0; c < m.size; ++c)
        if (m.modules[static_cast<size_t>(r) * m.size + c])
          for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x)
              image[static_cast<size_t>((r + quiet) * px + y) * side + (c + quiet) * px + x] = 0;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    auto result = ZXing::ReadBarcode({image.data(), side, side, ZXing::ImageFormat::Lum}, hints);
    ASSERT_TRUE(result.isValid());
    // "]d2" is the identifier of a GS1 Data Matrix; a plain Data Matrix with the same text would
    // not report it.
    EXPECT_EQ(result.symbologyIdentifier(), "]d2");
    const auto& bytes = result.bytes();
    // Both scans must give kScan, so a leading GS is not encoded as data.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kScan);
  }
}

TEST(PrintSettings, EnforcesTheBoundsOfThePrinter) {
  auto make = [](const char* patch) {
    Json s = {{"printerName", "Zebra ZD421"}, {"paperWidthMm", 58}, {"paperHeightMm", 40},
              {"marginMm", 2}, {"offsetXmm", 0}, {"offsetYmm", 0}};
    // A merge patch removes a member whose value is null, so the `offsetYmm` null case below tests
    // a missing member.
    s.merge_patch(Json::parse(patch));
    return s;
  };
  // Sizes go in tenths of a millimetre, hence 58.1 passes and 58.05 does not. The margin is taken
  // from both sides: 20 on a width of 40 leaves nothing, while 19.9 leaves 0.2. Paper of 5 and 500
  // and offsets of -50 and 50 are still accepted.
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {R"({"paperWidthMm":58.1})", true},
      {R"({"paperWidthMm":58.05})", false},
      {R"({"paperWidthMm":5,"paperHeightMm":500,"marginMm":0})", true},
      {R"({"paperWidthMm":4.9})", false},
      {R"({"paperHeightMm":500.1})", false},
      {R"({"marginMm":20,"paperWidthMm":40,"paperHeightMm":60})", false},
      {R"({"marginMm":19.9,"paperWidthMm":40,"paperHeightMm":60})", true},
      {R"({"marginMm":-0.1})", false},
      {R"({"offsetXmm":-50,"offsetYmm":50})", true},
      {R"({"offsetXmm":50.1})", false},
      {R"({"printerName":"   "})", false},
      {R"({"printerName":"Zebra\tZD"})", false},
      {R"({"printerName":"Принтер склада"})", true},
      {R"({"paperWidthMm":"58"})", false},
      {R"({"extra":1})", false},
      {R"({"offsetYmm":null})", false},
  };
  for (const auto& [patch, ok] : cases) {
    std::string error;
    auto s = km::read_settings(make(patch), error);
    EXPECT_EQ(s.has_value(), ok) << patch << " " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  std::string error;
  EXPECT_FALSE(km::read_settings(Json::parse(R"({"printerName":"x"})"), error).has_value());
  EXPECT_FALSE(km::read_settings(Json::array(), error).has_value());
}

TEST(PrintPackage, HasTheFixedMembersInOrder) {
  km::Matrix m = km::encode(kScan);
  std::string error;
  auto s = km::read_settings(Json::parse(R"({"printerName":"P","paperWidthMm":58.1,"paperHeightMm":40,"marginMm":2,
      "offsetXmm":-1.5,"offsetYmm":0})"), error);
  ASSERT_TRUE(s);
  std::string p = km::package(m, *s);
  // The package is compared as text, because parsing it would lose the member order and the way
  // numbers are written, such as 40 without a fraction.
  EXPECT_EQ(p.rfind(R"({"matrix":{"format":"gs1-datamatrix-ecc200","width":)", 0), 0u) << p.substr(0, 80);
  EXPECT_NE(p.find(R"(],"quietZoneModules":2},"settings":{"printerName":"P","paperWidthMm":58.1,"paperHeightMm":40,)"
                   R"("marginMm":2,"offsetXmm":-1.5,"offsetYmm":0}})"),
            std::string::npos);
}

}  // namespace
}  // namespace ilvara::server
