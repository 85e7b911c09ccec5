// The KM page read back before its held job is released: only a page that a scanner reads as the
// package's own code prints; any other is cancelled, nothing prints, and the dispatch stays spent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "backends/fake.h"
#include "journal.h"
#include "page_check.h"
#include "print_matrix.h"
#include "support.h"

namespace ilvara::matrix {
namespace {

namespace fs = std::filesystem;
using printer::PageDots;

// GS1 Data Matrix symbols made by libdmtx (tests/integration/km_fixture encode): the marking code,
// the code with its last character changed, and its bytes in a symbol without the leading FNC1.
const nlohmann::json& codes() {
  // Parsed once, on the first call, and shared by the tests that follow. ILVARA_KM_CODES must name
  // a readable file: an empty or missing one makes the parser throw here.
  static const nlohmann::json j = nlohmann::json::parse(std::ifstream(ILVARA_KM_CODES));
  return j;
}

// Two hex digits make one byte, so "1d30" becomes 0x1D and '0'. The text must have an even length,
// or its last digit would become a byte of its own.
std::string code_bytes(const std::string& key) {
  const std::string hex = codes()[key]["codeHex"];
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Starts from the 36 x 36 diagonal package and swaps in the fixture's modules, row after row.
// Width and height stay 36, so the fixture must hold 36 rows of 36 digits for the count to agree
// with them.
std::string package_of(const std::string& key) {
  nlohmann::ordered_json p = test::package_json(36);
  std::vector<int> modules;
  for (const std::string row : codes()[key]["rows"]) {
    for (char c : row) modules.push_back(c - '0');
  }
  p["matrix"]["modules"] = modules;
  return p.dump();
}

// Goes through the request reader rather than building a Matrix by hand. The result is
// dereferenced unchecked, so this fits only packages the reader accepts.
Matrix matrix_of(const std::string& key) { return check_request(test::request_for(package_of(key)))->matrix; }

// Draws `key`'s symbol over the page at the place and module size of the bitmap that was sent.
void draw(PageDots& page, const printer::FakePrintSystem& ps, const std::string& key, int module = 3) {
  const Matrix m = matrix_of(key);
  // The whole page is cleared first; otherwise dark dots of the symbol already rendered would stay
  // and mix with the new one.
  std::fill(page.bits.begin(), page.bits.end(), 0);
  for (std::uint32_t i = 0; i < m.height; ++i) {
    for (std::uint32_t j = 0; j < m.width; ++j) {
      if (m.modules[i * m.width + j] != 1) continue;
      for (int r = 0; r < module; ++r) {
        for (int c = 0; c < module; ++c) {
          // The bitmap's corner is the corner of its quiet zone, so 2 modules are skipped. With 3
          // dots per module, module row 0 covers dots 6 to 8 below dib->y.
          const int y = ps.dib->y + static_cast<int>(i + 2) * module + r;
          const int x = ps.dib->x + static_cast<int>(j + 2) * module + c;
          // The leftmost dot is the highest bit of its byte: x = 10 falls in byte 1 under mask
          // 0x80 >> 2 = 0x20.
          page.bits[static_cast<std::size_t>(y) * page.stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
      }
    }
  }
}

TEST(read_back, the_package_code_reads_with_its_separators_and_symbology) {
  const std::optional<ReadCode> code = read_matrix(matrix_of("code"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->symbology, "]d2");
  EXPECT_EQ(code->bytes, code_bytes("code").substr(1));  // the leading GS is the symbol's FNC1
  EXPECT_EQ(read_matrix(matrix_of("plain"))->symbology, "]d1");
  // The 26 x 26 package matrix is a bare diagonal without the solid borders a Data Matrix is found
  // by, so there is nothing to read.
  EXPECT_FALSE(read_matrix(check_request(test::request_for(test::package_json(26).dump()))->matrix));
}

class PageCheck : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at once apart. A leftover directory under
    // the same name is removed too, since an old journal would make its dispatch count as spent.
    dir_ = fs::temp_directory_path() / ("ilvara-page-check-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

struct Printer : printer::FakePrintSystem {
  Printer() {
    // The name must equal the printerName that package_json puts in the settings.
    printers = {{u"Zebra ZD420"}};
    holds_pages = true;
  }
};

TEST_F(PageCheck, only_a_page_that_reads_as_the_package_code_is_released) {
  const char* kMismatch =
      "Код на подготовленной этикетке не совпал с кодом маркировки, печать отменена. Проверьте настройки бумаги";
  const char* kUnreadable = "Матрица в пакете печати не читается как код маркировки, печать отменена";
  const char* kUnconfirmed = "Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную";
  struct Case {
    const char* what;
    std::string package;
    std::function<void(Printer&)> script;
    std::optional<PrintFailure> failure;  // none: printed
  };
  const std::string code = package_of("code");
  // The first two cases print, the others are refused. The same unreadable 26 x 26 package appears
  // in both groups: it prints when the printer does not hold pages and is rejected when it does,
  // so the hold is what brings the check into play.
  const Case cases[] = {
      {"the page as rendered", code, [](Printer&) {}, std::nullopt},
      {"a page that shows nothing before it prints (Windows): not checked", test::package_json(26).dump(),
       [](Printer& p) { p.holds_pages = false; }, std::nullopt},
      {"the page left blank", code,
       [](Printer& p) { p.on_page = [](PageDots& d) { std::fill(d.bits.begin(), d.bits.end(), 0); }; },
       rejected(kMismatch)},
      {"another code in its place", code,
       [](Printer& p) { p.on_page = [&p](PageDots& d) { draw(d, p, "changed"); }; }, rejected(kMismatch)},
      {"the same bytes without GS1's leading FNC1", code,
       [](Printer& p) { p.on_page = [&p](PageDots& d) { draw(d, p, "plain"); }; }, rejected(kMismatch)},
      {"the right half of the symbol lost", code,
       [](Printer& p) {
         p.on_page = [&p](PageDots& d) {
           for (int y = 0; y < d.height; ++y) {
             // The symbol with its quiet zone is (36 + 4) * 3 = 120 dots wide, so clearing from
             // dot 60 to the page's edge leaves its left half only.
             for (int x = p.dib->x + 60; x < d.width; ++x) {
               d.bits[static_cast<std::size_t>(y) * d.stride + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
             }
           }
         };
       },
       rejected(kMismatch)},
      {"ink and paper swapped", code,
       [](Printer& p) { p.on_page = [](PageDots& d) { for (auto& b : d.bits) b = static_cast<std::uint8_t>(~b); }; },
       rejected(kMismatch)},
      {"a package matrix that is no code", test::package_json(26).dump(), [](Printer&) {}, rejected(kUnreadable)},
      {"the refused job not confirmed cancelled", code,
       [](Printer& p) {
         p.on_page = [](PageDots& d) { std::fill(d.bits.begin(), d.bits.end(), 0); };
         // The blank page already forces a cancel; with the cancel failing as well, the job's fate
         // is not known, so the outcome is unknown instead of rejected.
         p.failures["AbortDoc"] = printer::win::kErrorAccessDenied;
       },
       unknown(kUnconfirmed)},
  };
  for (const Case& c : cases) {
    Printer ps;
    // Some scripts store a hook that refers back to this very ps, so ps must stay in place until
    // the print is over.
    c.script(ps);
    // The cases share request_for's default dispatch id, so each needs its own journal, or the
    // second case would be refused as a repeat.
    const fs::path journal = dir_ / c.what;
    const MatrixRequest request = test::request_for(c.package);
    auto r = print_matrix(ps, journal, request);
    if (!c.failure) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(ps.count("EndDoc"), 1u) << c.what;
      EXPECT_EQ(ps.count("AbortDoc"), 0u) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), *c.failure) << c.what;
      // Withdrawn while held, never ended: nothing prints.
      EXPECT_EQ(ps.count("EndDoc"), 0u) << c.what;
      EXPECT_EQ(ps.count("AbortDoc"), 1u) << c.what;
    }
    EXPECT_EQ(ps.job_reference, request.dispatchId) << c.what;
    EXPECT_EQ(ps.open_dcs, 0) << c.what;
    EXPECT_EQ(ps.open_printers, 0) << c.what;
    // Whatever the page, the dispatch is spent.
    Printer again;
    // A fresh printer with no script shows that the refusal comes from the journal alone, after a
    // cancelled page just as after a printed one.
    EXPECT_EQ(print_matrix(again, journal, request).error(),
              unknown("Это задание уже передавалось в нативную печать. Автоматический повтор запрещён"))
        << c.what;
  }
}

}  // namespace
}  // namespace ilvara::matrix
