/*
 * Follows a matrix from its size in dots to the spooled page. module_size picks whole dots per
 * module, place_matrix turns these and the paper settings into a position, and build_raster draws
 * the bits; these are tested on plain values. render_and_spool is then run against a fake print
 * system whose driver answers can be altered. Its tests fix the line between a rejected print,
 * where no job was attempted, and an unknown one, from the start of the document on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "backends/fake.h"
#include "devmode.h"
#include "print_matrix.h"
#include "render.h"
#include "support.h"

namespace ilvara::matrix {
namespace {

namespace dm = printer::devmode;
namespace win = printer::win;
using printer::FakePrintSystem;

// The two sides must be the same physical length: dx / dpi_x equals dy / dpi_y. At 200 x 300 dpi,
// 3 dots across would need 4.5 down, so the answer is 4 x 6, both 0.02 inch. At 300 x 600 the
// height is 10 and not the 9 used for 600 x 600, because it must match 5 dots at 300.
TEST(module_size, whole_dots_physically_square) {
  struct Case {
    int dpi_x, dpi_y;
    ModuleSize expected;
  };
  const Case cases[] = {{203, 203, {3, 3}}, {300, 300, {5, 5}},  {600, 600, {9, 9}},   {300, 600, {5, 10}},
                        {200, 300, {4, 6}}, {75, 75, {2, 2}},    {600, 1200, {9, 18}}, {2400, 2400, {38, 38}}};
  for (const Case& c : cases) {
    EXPECT_EQ(module_size(c.dpi_x, c.dpi_y), c.expected) << c.dpi_x << "x" << c.dpi_y;
  }
}

// Sizes, margin and offsets are in millimetres. Zero offsets leave the symbol centred on the
// sheet.
Settings paper(double w, double h, double margin, double ox = 0, double oy = 0) {
  return {"P", w, h, margin, ox, oy};
}

TEST(placement, label_58_by_40_at_203_dpi) {
  // 58 x 40 mm at 203 dpi is 463.5 x 319.7 dots, rounded to 464 x 320. The fields are the
  // resolution, the sheet, the offset of the printable area and its size.
  const DeviceGeometry g{203, 203, 464, 320, 0, 0, 464, 320};
  auto fits = place_matrix(g, paper(58, 40, 2), 88);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  // Two quiet modules on each side make (88 + 4) * 3 = 276 dots. Centring leaves 22 dots above,
  // more than the 2 mm margin of 16.
  EXPECT_EQ(fits->height, 276);
  EXPECT_EQ(fits->y, 22);
  EXPECT_EQ(fits->x, (464 - 276) / 2);

  // (96 + 4) * 3 = 300 dots exceed the 320 - 2 * 16 = 288 left between the margins, though they
  // would fit on the sheet itself.
  auto too_big = place_matrix(g, paper(58, 40, 2), 96);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(),
            rejected("Матрица с тихой зоной не помещается в печатную область. Увеличьте бумагу или измените поля/смещение"));
}

TEST(placement, refusals) {
  const char* kFit = "Матрица с тихой зоной не помещается в печатную область. Увеличьте бумагу или измените поля/смещение";
  const char* kGeometry = "Драйвер вернул неподдерживаемую геометрию страницы";
  const char* kPaper = "Драйвер не принял выбранный размер бумаги. Настройте форму в свойствах принтера";
  const char* kLarge = "Матрица слишком велика для выбранного разрешения";
  struct Case {
    const char* what;
    DeviceGeometry g;
    Settings s;
    std::uint32_t modules;
    const char* message;  // nullptr: fits
  };
  const DeviceGeometry label{203, 203, 464, 320, 0, 0, 464, 320};
  // The symbol is (26 + 4) * 3 = 90 dots wide and centred at x = 187. The right margin begins at
  // 448, so x may grow by 171 dots: 21.4 mm is 171 and fits, 21.5 mm is 172 and does not. In the
  // narrow printable area, dots 40 to 190, the symbol would run to 277. Resolutions 74 and 2401
  // lie just outside the range of 75 to 2400.
  const Case cases[] = {
      {"26 x 26 centred", label, paper(58, 40, 2), 26, nullptr},
      {"offset to the right edge of the margin", label, paper(58, 40, 2, 21.4), 26, nullptr},
      {"offset past the right margin", label, paper(58, 40, 2, 21.5), 26, kFit},
      {"offset up into the margin", label, paper(58, 40, 2, 0, -14.5), 26, kFit},
      {"printable area smaller than the sheet", {203, 203, 464, 320, 40, 0, 150, 320}, paper(58, 40, 0), 26, kFit},
      {"printable area off the sheet", {203, 203, 464, 320, 10, 0, 464, 320}, paper(58, 40, 2), 26, kGeometry},
      {"resolution 74", {74, 203, 464, 320, 0, 0, 464, 320}, paper(58, 40, 2), 26, kGeometry},
      {"resolution 2401", {2401, 2401, 464, 320, 0, 0, 464, 320}, paper(58, 40, 2), 26, kGeometry},
      {"zero printable height", {203, 203, 464, 320, 0, 0, 464, 0}, paper(58, 40, 2), 26, kGeometry},
      {"negative offset", {203, 203, 464, 320, -1, 0, 464, 320}, paper(58, 40, 2), 26, kGeometry},
      {"sheet 3 dots wider", {203, 203, 467, 320, 0, 0, 467, 320}, paper(58, 40, 2), 26, kPaper},
      {"sheet of its own form", {203, 203, 799, 320, 0, 0, 799, 320}, paper(58, 40, 2), 26, kPaper},
      {"144 at 2400 dpi", {2400, 2400, 28346, 28346, 0, 0, 28346, 28346}, paper(300, 300, 2), 144, kLarge},
      {"600 x 1200 dpi", {600, 1200, 1370, 1890, 0, 0, 1370, 1890}, paper(58, 40, 2), 26, nullptr},
  };
  for (const Case& c : cases) {
    auto r = place_matrix(c.g, c.s, c.modules);
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), rejected(c.message)) << c.what;
    }
  }
}

TEST(raster, bits_of_a_small_matrix) {
  // 10 x 10 at 2 x 3 dots per module: W = 28, H = 42, stride 4 bytes.
  Matrix m{10, 10, std::vector<std::uint8_t>(100, 0)};
  // Behind a quiet zone of 2 modules this one covers rows 6 to 8 and columns 4 to 5.
  m.modules[0] = 1;        // top-left module
  // Row (1 + 2) * 3 = 9 and column (9 + 2) * 2 = 22 are its first dots.
  m.modules[10 + 9] = 1;   // row 1, last column
  Placement p{{2, 3}, 28, 42, 0, 0};
  Raster r = build_raster(m, p);
  ASSERT_EQ(r.stride, 4u);
  ASSERT_EQ(r.bits.size(), 4u * 42);
  // Bit 7 of a byte is its leftmost dot; 1 means black.
  auto black = [&](int row, int col) { return (r.bits[row * 4 + col / 8] >> (7 - col % 8)) & 1; };
  int count = 0;
  for (int row = 0; row < 42; ++row) {
    // Runs to 32 and not to the width of 28, so the four padding bits that fill the row up to 4
    // bytes must be zero as well.
    for (int col = 0; col < 32; ++col) {
      const bool first = row >= 6 && row < 9 && col >= 4 && col < 6;
      const bool second = row >= 9 && row < 12 && col >= 22 && col < 24;
      EXPECT_EQ(black(row, col), first || second ? 1 : 0) << row << "," << col;
      count += black(row, col);
    }
  }
  // Two dark modules of 2 x 3 dots each.
  EXPECT_EQ(count, 12);
}

TEST(raster, every_module_at_uneven_dot_sizes) {
  // Matrices against a dot-by-dot drawing of the same, at module sizes that straddle byte
  // boundaries, fill whole bytes or span several: a scattered 26 x 26 one, and a random one whose
  // first row and last column are dark, so that dark modules end right at the quiet zone.
  Matrix scattered{26, 26, std::vector<std::uint8_t>(26 * 26, 0)};
  // With k = 26 * row + column the sum is 183 * row + 7 * column. 183 divides by 3, so the row
  // drops out and columns 0, 3, ... 24 are dark in each row.
  for (std::size_t k = 0; k < scattered.modules.size(); ++k) scattered.modules[k] = (k * 7 + k / 26) % 3 == 0;
  Matrix random{26, 26, std::vector<std::uint8_t>(26 * 26, 0)};
  // The fixed seed gives the same matrix on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (std::size_t k = 0; k < random.modules.size(); ++k) {
    random.modules[k] = k < 26 || k % 26 == 25 || (rng() & 1) != 0;
  }
  for (const Matrix* m : {&scattered, &random}) {
    for (ModuleSize md : {ModuleSize{5, 10}, ModuleSize{3, 3}, ModuleSize{1, 1}, ModuleSize{8, 2}, ModuleSize{9, 1},
                          ModuleSize{20, 3}}) {
      // 30 is the 26 modules plus 2 quiet ones on each side.
      const Placement p{md, md.dx * 30, md.dy * 30, 0, 0};
      const Raster r = build_raster(*m, p);
      ASSERT_EQ(r.bits.size(), std::size_t{r.stride} * static_cast<std::size_t>(p.height));
      for (int row = 0; row < p.height; ++row) {
        for (int col = 0; col < static_cast<int>(r.stride) * 8; ++col) {
          // Quiet zone dots give -2 or -1 before the symbol and 26 or more after it, which the
          // range tests below turn into white.
          const int i = row / md.dy - 2, j = col / md.dx - 2;
          const bool want = col < p.width && i >= 0 && i < 26 && j >= 0 && j < 26 && m->modules[i * 26 + j] == 1;
          const bool got = (r.bits[static_cast<std::size_t>(row) * r.stride + col / 8] >> (7 - col % 8)) & 1;
          // Stops at the first wrong dot, since one shifted module would otherwise report a great
          // many.
          ASSERT_EQ(got, want) << (m == &random ? "random " : "scattered ") << md.dx << "x" << md.dy << " at " << row
                               << "," << col;
        }
      }
    }
  }
}

struct Printer : FakePrintSystem {
  // The only printer listed carries the name that package_json asks for.
  Printer() { printers = {{u"Zebra ZD420"}}; }
};

Payload payload(int size = 26) {
  // Takes the package through the real request reader; the result is dereferenced unchecked, so
  // size must be one that reader accepts.
  return *check_request(test::request_for(test::package_json(size).dump()));
}

TEST(render_and_spool, one_page_at_device_resolution) {
  Printer ps;
  auto r = render_and_spool(ps, payload());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->jobId, 17u);
  EXPECT_EQ(r->module, (ModuleSize{3, 3}));
  EXPECT_EQ(ps.doc_name, u"Ilvara KM duplicate");

  // The driver was asked for exactly the paper, one copy, no scaling, one page per sheet.
  const std::byte* d = ps.merged_devmode.data();
  // The form name flag must be off, so that the driver goes by the custom width and length and not
  // by a named form.
  EXPECT_EQ(dm::fields(d) & win::kDmFormName, 0u);
  // DEVMODE measures paper in tenths of a millimetre: 58 mm is 580.
  EXPECT_EQ(dm::paper_width(d), 580);
  EXPECT_EQ(dm::paper_length(d), 400);
  EXPECT_EQ(dm::get<std::int16_t>(d, dm::kPaperSize), win::kDmPaperCustom);
  EXPECT_EQ(dm::copies(d), 1);
  EXPECT_EQ(dm::scale(d), 100);
  EXPECT_EQ(dm::nup(d), win::kDmNupOneUp);

  ASSERT_TRUE(ps.dib.has_value());
  // (26 + 4) modules of 3 dots, quiet zone included.
  EXPECT_EQ(ps.dib->width, 90u);
  EXPECT_EQ(ps.dib->height, 90u);
  EXPECT_EQ(ps.dib->x, (464 - 90) / 2);
  EXPECT_EQ(ps.dib->y, (320 - 90) / 2);
  // A negative height marks the bitmap as top-down, the order in which the raster's rows are
  // built; a positive one would print the symbol upside down.
  EXPECT_EQ(ps.dib->info.bmiHeader.biHeight, -90);
  EXPECT_EQ(ps.dib->info.bmiHeader.biBitCount, 1);
  // 90 one-bit dots need 12 bytes, because DIB rows are padded to a multiple of 4 bytes.
  EXPECT_EQ(ps.dib->info.bmiHeader.biSizeImage, 12u * 90);
  // Colour 0 is paper and colour 1 is ink, matching the raster, where a set bit is a dark module.
  EXPECT_EQ(ps.dib->info.bmiColors[0].rgbRed, 255);
  EXPECT_EQ(ps.dib->info.bmiColors[1].rgbRed, 0);
  EXPECT_EQ(ps.open_printers, 0);
  EXPECT_EQ(ps.open_dcs, 0);
  EXPECT_EQ(ps.count("AbortDoc"), 0u);
}

TEST(render_and_spool, destination_is_relative_to_the_printable_area) {
  Printer ps;
  // The printable area starts 12 dots in and 8 dots down from the sheet's corner, and drawing
  // coordinates count from there. Centring still uses the whole sheet, so x is 187 - 12 = 175 and
  // y is 115 - 8 = 107.
  ps.set_geometry(203, 203, 464, 320, 12, 8, 440, 300);
  ASSERT_TRUE(render_and_spool(ps, payload()).ok());
  EXPECT_EQ(ps.dib->x, (464 - 90) / 2 - 12);
  EXPECT_EQ(ps.dib->y, (320 - 90) / 2 - 8);
}

TEST(render_and_spool, failures_of_the_driver_and_the_job) {
  struct Case {
    const char* what;
    std::function<void(Printer&)> script;
    PrintFailure failure;
    // Whether AbortDoc must have been called once; true for failures after the document was
    // started.
    bool aborted;
  };
  auto R = [](const char* m) { return rejected(m); };
  auto U = [](const char* m) { return unknown(m); };
  // The cases follow the order of the calls. Up to the mapping mode no document has been
  // attempted, so the failure is a rejection and there is nothing to abort. A failed document
  // start is already unknown, yet has no job to abort. From the page start on, the failure is
  // unknown and the job is aborted, even when EndDoc itself fails. The on_read and on_merge
  // scripts alter the settings record the driver hands back, to show that its answer is checked
  // and not assumed. The bitmap cut short reports 10 rows of 90.
  const Case cases[] = {
      {"open", [](Printer& p) { p.failures["OpenPrinterW"] = win::kErrorAccessDenied; }, R("Принтер или служба печати CUPS недоступны"), false},
      {"open, spooler stopped", [](Printer& p) { p.failures["OpenPrinterW"] = win::kRpcServerUnavailable; },
       R("Принтер или служба печати CUPS недоступны"), false},
      {"settings size 219", [](Printer& p) { p.devmode_size = 219; }, R("Драйвер не предоставил корректные параметры бумаги"), false},
      {"settings size over 1 MiB", [](Printer& p) { p.devmode_size = 1048577; },
       R("Драйвер не предоставил корректные параметры бумаги"), false},
      {"settings not read", [](Printer& p) { p.read_answer = -1; }, R("Не удалось прочитать настройки драйвера"), false},
      {"dmSize below 220", [](Printer& p) { p.on_read = [](std::byte* d) { dm::set<std::uint16_t>(d, dm::kSize, 200); }; },
       R("Некорректный DEVMODE драйвера"), false},
      {"driver extra beyond the buffer",
       [](Printer& p) { p.on_read = [](std::byte* d) { dm::set<std::uint16_t>(d, dm::kDriverExtra, 40); }; },
       R("Некорректный DEVMODE драйвера"), false},
      {"merge refused", [](Printer& p) { p.merge_answer = 0; }, R("Драйвер не подтвердил один экземпляр без масштабирования"), false},
      {"two copies forced", [](Printer& p) { p.on_merge = [](std::byte* d) { dm::set<std::int16_t>(d, dm::kCopies, 2); }; },
       R("Драйвер не подтвердил один экземпляр без масштабирования"), false},
      {"90 % scale", [](Printer& p) { p.on_merge = [](std::byte* d) { dm::set<std::int16_t>(d, dm::kScale, 90); }; },
       R("Драйвер не подтвердил один экземпляр без масштабирования"), false},
      {"paper replaced by a form",
       [](Printer& p) { p.on_merge = [](std::byte* d) { dm::set<std::int16_t>(d, dm::kPaperWidth, 1000); }; },
       R("Драйвер изменил размер бумаги или раскладку страницы"), false},
      {"two pages per sheet",
       [](Printer& p) { p.on_merge = [](std::byte* d) { dm::set<std::uint32_t>(d, dm::kNup, 1); }; },
       R("Драйвер изменил размер бумаги или раскладку страницы"), false},
      {"record grew after the merge",
       [](Printer& p) { p.on_merge = [](std::byte* d) { dm::set<std::uint16_t>(d, dm::kDriverExtra, 64); }; },
       R("Драйвер изменил размер бумаги или раскладку страницы"), false},
      {"no device context", [](Printer& p) { p.failures["CreateDCW"] = win::kErrorAccessDenied; }, R("Не удалось создать контекст драйвера печати"), false},
      {"no DIB support", [](Printer& p) { p.caps[win::kRasterCaps] = 0; }, R("Драйвер не поддерживает растровую печать GDI"), false},
      {"odd geometry", [](Printer& p) { p.set_geometry(203, 203, 0, 320); }, R("Драйвер вернул неподдерживаемую геометрию страницы"), false},
      {"mapping mode", [](Printer& p) { p.failures["SetMapMode"] = win::kErrorAccessDenied; }, R("Не удалось включить печать в целых точках"), false},
      {"document not started", [](Printer& p) { p.start_doc_result = 0; },
       U("CUPS не подтвердила создание задания. Проверьте очередь печати вручную"), false},
      {"page not started", [](Printer& p) { p.failures["StartPage"] = win::kErrorAccessDenied; },
       U("Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную"), true},
      {"bitmap cut short", [](Printer& p) { p.dib_result = 10; },
       U("Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную"), true},
      {"page not ended", [](Printer& p) { p.failures["EndPage"] = win::kErrorAccessDenied; },
       U("Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную"), true},
      {"document not ended", [](Printer& p) { p.failures["EndDoc"] = win::kErrorAccessDenied; },
       U("Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную"), true},
  };
  for (const Case& c : cases) {
    Printer ps;
    c.script(ps);
    auto r = render_and_spool(ps, payload());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.failure) << c.what;
    EXPECT_EQ(ps.count("AbortDoc"), c.aborted ? 1u : 0u) << c.what;
    // The printer handle and device context must be released on each failure path, including those
    // that stop between opening the two.
    EXPECT_EQ(ps.open_printers, 0) << c.what;
    EXPECT_EQ(ps.open_dcs, 0) << c.what;
  }
}

}  // namespace
}  // namespace ilvara::matrix
