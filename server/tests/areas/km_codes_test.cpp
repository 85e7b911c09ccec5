// Marking codes without the server: plausibility of a scan, its Data Matrix read back by zxing, the settings
// bounds and the print package.
#include <gtest/gtest.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include "areas/km/codes.h"

namespace ilvara::server {
namespace {

// Kept apart from the literals because a hex escape runs on for as long as hex digits follow it:
// written in front of 91EE06 in one literal, it would swallow those characters too.
const std::string kGs(1, '\x1d');
// Reads as 01 with the GTIN 04600439931256, 21 with the serial 5Ab3C8D, then the fields 91 and 92.
// The serial and the 91 field vary in length, so a GS has to end each of them.
const std::string kScan = "0104600439931256215Ab3C8D" + kGs + "91EE06" + kGs + "92YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXo=";

TEST(MarkingCode, AcceptsPlausibleCodesAndNamesWhatIsWrong) {
  // A nullptr means the scan must be accepted; otherwise the text must occur somewhere in the
  // complaint. The check digit case: weights 3, 1, 3 and so on over 0460043993125 sum to 94, so
  // the last digit has to be 6, and the code ending in 7 is refused.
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
      // ASSERT, not EXPECT, since the next line dereferences the optional.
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
    // The quiet zone counts on both sides: a matrix of 36 modules gives (36 + 4) * 4 = 160 pixels.
    const int px = 4, quiet = 2, side = (m.size + 2 * quiet) * px;
    std::vector<uint8_t> image(static_cast<size_t>(side) * side, 255);
    // Row-major on both sides: module (r, c) blackens a block of 4 by 4 pixels whose corner is
    // shifted by the quiet zone.
    for (int r = 0; r < m.size; ++r)
      for (int c = 0; c < m.size; ++c)
        if (m.modules[static_cast<size_t>(r) * m.size + c])
          for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x)
              image[static_cast<size_t>((r + quiet) * px + y) * side + (c + quiet) * px + x] = 0;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
    // The image view borrows the pixels, so the vector has to outlive the call.
    auto result = ZXing::ReadBarcode({image.data(), side, side, ZXing::ImageFormat::Lum}, hints);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.symbologyIdentifier(), "]d2");
    const auto& bytes = result.bytes();
    // Compared with kScan on both turns: a leading GS stands for FNC1 and is not part of the data
    // read back.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kScan);
  }
}

TEST(PrintSettings, EnforcesTheBoundsOfThePrinter) {
  auto make = [](const char* patch) {
    Json s = {{"printerName", "Zebra ZD421"}, {"paperWidthMm", 58}, {"paperHeightMm", 40},
              {"marginMm", 2}, {"offsetXmm", 0}, {"offsetYmm", 0}};
    // In a merge patch null removes the member, so the offsetYmm case tests a missing member, not
    // a null one.
    s.merge_patch(Json::parse(patch));
    return s;
  };
  // The margin counts twice: 20 on a width of 40 leaves nothing and is refused, 19.9 leaves 0.2
  // and passes. 58.1 against 58.05 shows that tenths are the finest step taken.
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
    // Fresh on each turn, so that a message left by an earlier case cannot satisfy the check
    // below.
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
  // rfind from position 0 can match at the very start alone, which makes it a prefix test.
  EXPECT_EQ(p.rfind(R"({"matrix":{"format":"gs1-datamatrix-ecc200","width":)", 0), 0u) << p.substr(0, 80);
  // Compared as text, not as parsed JSON, because member order and number form matter here: 40
  // must not become 40.0.
  EXPECT_NE(p.find(R"(],"quietZoneModules":2},"settings":{"printerName":"P","paperWidthMm":58.1,"paperHeightMm":40,)"
                   R"("marginMm":2,"offsetXmm":-1.5,"offsetYmm":0}})"),
            std::string::npos);
}

}  // namespace
}  // namespace ilvara::server
