// The CUPS print system call by call against the private cupsd that cups_printing_test.py starts
// (CUPS_SERVER, CAPTURE_DIR and the queue names come from its environment): what the driver
// emulation answers, aborted documents, errors as Windows codes, and concurrent jobs.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/cups.h"
#include "base64.h"
#include "devmode.h"
#include "label.h"
#include "matrix_messages.h"
#include "print_matrix.h"
#include "sha256.h"
#include "text.h"

namespace ilvara::printer {
namespace {

namespace dm = devmode;
namespace fs = std::filesystem;

constexpr std::uint32_t kEnumFlags = win::kPrinterEnumLocal | win::kPrinterEnumConnections;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::u16string queue(const char* var) { return utf8_to_utf16(env(var)); }

ipp_jstate_t state_now(const std::string& printer, int job) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  for (int i = 0; i < n; ++i) {
    if (jobs[i].id == job) state = jobs[i].state;
  }
  cupsFreeJobs(n, jobs);
  return state;
}

// The state CUPS gives the job once it stops moving.
ipp_jstate_t final_state(const std::string& printer, int job) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const ipp_jstate_t state = state_now(printer, job);
    if (state >= IPP_JSTATE_STOPPED) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return IPP_JSTATE_PENDING;
}

fs::path capture(const std::string& printer, unsigned job) {
  return fs::path(env("CAPTURE_DIR")) / (printer + "-" + std::to_string(job) + ".bin");
}

std::vector<std::byte> devmode_buffer() { return std::vector<std::byte>(dm::kMinSize); }

class CupsBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("CUPS_SERVER").empty() || env("CAPTURE_DIR").empty()) GTEST_SKIP() << "run by cups_printing_test.py";
  }
  // A KM document on the ZPL queue with its page started; `job` stays 0 when a step failed.
  struct GdiPage {
    DeviceContext dc = 0;
    int job = 0;
  };
  GdiPage start_gdi_page() {
    GdiPage p;
    p.dc = ps.create_dc(queue("QUEUE_ZPL").c_str(), nullptr);
    if (p.dc == 0) return p;
    const int job = ps.start_doc(p.dc, DocInfo{sizeof(DocInfo), u"Ilvara KM duplicate", nullptr, nullptr, 0});
    if (job > 0 && ps.start_page(p.dc) > 0) p.job = job;
    return p;
  }

  CupsPrintSystem ps;
};

TEST_F(CupsBackend, EnumerationSizeQueryAsksForRecordsAndNames) {
  std::uint32_t needed = 0, returned = 7;
  ASSERT_FALSE(ps.enum_printers(kEnumFlags, 4, nullptr, 0, &needed, &returned));
  EXPECT_EQ(ps.last_error(), win::kErrorInsufficientBuffer);
  EXPECT_EQ(returned, 0u);
  std::size_t expected = 0;
  for (const char* var : {"QUEUE_RAW", "QUEUE_RAW_CYRILLIC", "QUEUE_ZPL", "QUEUE_ZPL300", "QUEUE_RASTER",
                          "QUEUE_RASTER_GRAY8", "QUEUE_RASTER_RGB"}) {
    expected += sizeof(PrinterInfo4) + (queue(var).size() + 1) * 2;
  }
  EXPECT_EQ(needed, expected);

  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  ASSERT_FALSE(ps.enum_printers(kEnumFlags, 4, reinterpret_cast<std::byte*>(buffer.data()), needed - 1, &needed, &returned));
  EXPECT_EQ(ps.last_error(), win::kErrorInsufficientBuffer);
  ASSERT_FALSE(ps.enum_printers(kEnumFlags, 2, reinterpret_cast<std::byte*>(buffer.data()), needed, &needed, &returned));
  EXPECT_EQ(ps.last_error(), win::kErrorInvalidLevel);
}

// The buffer filled after a size query holds what the size query counted, even when a queue was
// added in between; the next size query sees the new queue.
TEST_F(CupsBackend, FillAfterSizeQueryDescribesTheStateItCounted) {
  const std::string added = "Ilvara-Added-Between";
  const std::string server = env("CUPS_SERVER");
  std::uint32_t needed = 0, returned = 0;
  ASSERT_FALSE(ps.enum_printers(kEnumFlags, 4, nullptr, 0, &needed, &returned));
  ASSERT_EQ(ps.last_error(), win::kErrorInsufficientBuffer);
  ASSERT_EQ(std::system(("lpadmin -h '" + server + "' -p " + added + " -E -v capture:/ >/dev/null 2>&1").c_str()), 0);

  std::vector<std::uint64_t> buffer((needed + 7) / 8);
  const std::uint32_t counted = needed;
  ASSERT_TRUE(ps.enum_printers(kEnumFlags, 4, reinterpret_cast<std::byte*>(buffer.data()), counted, &needed, &returned));
  EXPECT_EQ(needed, counted);
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0; i < returned; ++i) {
    PrinterInfo4 record;
    std::memcpy(&record, reinterpret_cast<std::byte*>(buffer.data()) + i * sizeof record, sizeof record);
    names.emplace_back(record.pPrinterName);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), utf8_to_utf16(added)), 0);

  ASSERT_FALSE(ps.enum_printers(kEnumFlags, 4, nullptr, 0, &needed, &returned));
  EXPECT_EQ(needed, counted + sizeof(PrinterInfo4) + (added.size() + 1) * 2);
  std::system(("lpadmin -h '" + server + "' -x " + added + " >/dev/null 2>&1").c_str());
}

// The codes are Windows'; what the user reads after the step is CUPS' own status for the failure.
TEST_F(CupsBackend, FailuresAreWindowsCodesToldInCupsWords) {
  PrinterHandle h = 0;
  const std::u16string raw = queue("QUEUE_RAW");
  std::u16string other_case = raw;
  for (auto& c : other_case) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  EXPECT_FALSE(ps.open_printer(other_case.c_str(), &h));  // CUPS itself would take it
  EXPECT_EQ(ps.last_error(), win::kErrorInvalidPrinterName);
  EXPECT_FALSE(ps.open_printer(u"Нет-Такого", &h));
  EXPECT_EQ(ps.last_error(), win::kErrorInvalidPrinterName);
  EXPECT_EQ(ps.error_words(ps.last_error()), ": ошибка CUPS: client-error-not-found");

  ASSERT_TRUE(ps.open_printer(raw.c_str(), &h));
  EXPECT_EQ(ps.start_doc_printer(h, DocInfo1{u"Ilvara label", nullptr, u"XPS_PASS"}), 0u);
  EXPECT_EQ(ps.last_error(), win::kErrorInvalidDatatype);
  EXPECT_EQ(ps.error_words(ps.last_error()), ": ошибка CUPS: client-error-document-format-not-supported");
  EXPECT_FALSE(ps.start_page_printer(h));
  EXPECT_EQ(ps.last_error(), win::kErrorSplNoStartDoc);
  EXPECT_TRUE(ps.close_printer(h));

  // A raw queue has no driver settings to offer.
  ASSERT_TRUE(ps.open_printer(raw.c_str(), &h));
  EXPECT_LT(ps.document_properties(h, raw.c_str(), nullptr, nullptr, 0), 0);
  EXPECT_TRUE(ps.close_printer(h));
}

// A job is held while its document is being sent, and released only once the document has ended,
// so that a process that dies in the middle never gets half a label printed.
TEST_F(CupsBackend, JobsAreHeldUntilTheirDocumentHasEnded) {
  const std::string raw = env("QUEUE_RAW");
  PrinterHandle h = 0;
  ASSERT_TRUE(ps.open_printer(queue("QUEUE_RAW").c_str(), &h));
  const std::uint32_t job = ps.start_doc_printer(h, DocInfo1{u"Ilvara label", nullptr, u"RAW"});
  ASSERT_GT(job, 0u);
  ASSERT_TRUE(ps.start_page_printer(h));
  const std::string parts[] = {"^XA^FO20,20", "^FDwhole^FS", "^XZ"};
  for (const std::string& part : parts) {
    std::uint32_t written = 0;
    ASSERT_TRUE(ps.write_printer(h, part.data(), static_cast<std::uint32_t>(part.size()), &written));
    EXPECT_EQ(state_now(raw, static_cast<int>(job)), IPP_JSTATE_HELD);
  }
  ASSERT_TRUE(ps.end_page_printer(h));
  EXPECT_EQ(state_now(raw, static_cast<int>(job)), IPP_JSTATE_HELD);
  ASSERT_TRUE(ps.end_doc_printer(h));
  EXPECT_TRUE(ps.close_printer(h));
  EXPECT_EQ(final_state(raw, static_cast<int>(job)), IPP_JSTATE_COMPLETED);
  std::ifstream in(capture(raw, job), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), parts[0] + parts[1] + parts[2]);

  // The GDI side: held with its page written, until the document ends.
  const std::string zpl = env("QUEUE_ZPL");
  const GdiPage page = start_gdi_page();
  ASSERT_GT(page.job, 0);
  const DeviceContext dc = page.dc;
  const int gdi_job = page.job;
  ASSERT_GT(ps.end_page(dc), 0);
  EXPECT_EQ(state_now(zpl, gdi_job), IPP_JSTATE_HELD);
  ASSERT_GT(ps.end_doc(dc), 0);
  EXPECT_TRUE(ps.delete_dc(dc));
  EXPECT_EQ(final_state(zpl, gdi_job), IPP_JSTATE_COMPLETED);
}

TEST_F(CupsBackend, AbortedDocumentsAreCancelledAndNeverPrinted) {
  const std::string raw = env("QUEUE_RAW");
  const std::u16string raw16 = queue("QUEUE_RAW");
  PrinterHandle h = 0;
  ASSERT_TRUE(ps.open_printer(raw16.c_str(), &h));
  const std::uint32_t job = ps.start_doc_printer(h, DocInfo1{u"Ilvara label", nullptr, u"RAW"});
  ASSERT_GT(job, 0u);
  ASSERT_TRUE(ps.start_page_printer(h));
  std::uint32_t written = 0;
  ASSERT_TRUE(ps.write_printer(h, "^XA^FDhalf", 10, &written));
  EXPECT_EQ(written, 10u);
  EXPECT_TRUE(ps.abort_printer(h));
  EXPECT_TRUE(ps.close_printer(h));
  EXPECT_EQ(final_state(raw, static_cast<int>(job)), IPP_JSTATE_CANCELED);
  EXPECT_FALSE(fs::exists(capture(raw, job)));

  // Closed without ending the document: the job must not stay held in the queue.
  ASSERT_TRUE(ps.open_printer(raw16.c_str(), &h));
  const std::uint32_t left = ps.start_doc_printer(h, DocInfo1{u"Ilvara label", nullptr, u"RAW"});
  ASSERT_GT(left, 0u);
  EXPECT_TRUE(ps.close_printer(h));
  EXPECT_EQ(final_state(raw, static_cast<int>(left)), IPP_JSTATE_CANCELED);

  // The GDI side: a started page that is aborted.
  const std::string zpl = env("QUEUE_ZPL");
  const GdiPage page = start_gdi_page();
  ASSERT_GT(page.job, 0);
  const DeviceContext dc = page.dc;
  const int gdi_job = page.job;
  EXPECT_GT(ps.abort_doc(dc), 0);
  EXPECT_TRUE(ps.delete_dc(dc));
  EXPECT_EQ(final_state(zpl, gdi_job), IPP_JSTATE_CANCELED);
  EXPECT_FALSE(fs::exists(capture(zpl, static_cast<unsigned>(gdi_job))));
}

// What the sample Zebra driver (custom sizes 36..576 x 36..3600 pt, no hardware margins, 4 x 5 in
// by default; the raster queue adds margins) makes of the settings it is given, and the device
// that follows from them.
TEST_F(CupsBackend, DriverSettingsAndDeviceFollowTheQueuesPpd) {
  struct Case {
    const char* queue_var;
    int width, length;      // tenths of a millimetre asked for; 0: the driver's own settings
    int quality;            // dmPrintQuality asked for; 0: untouched
    int want_width, want_length;
    int dpi, phys_w, phys_h;
    int off_x = 0, off_y = 0, horz = 0, vert = 0;  // 0, 0, phys_w, phys_h when all 0
  };
  const Case cases[] = {
      {"QUEUE_ZPL", 0, 0, 0, 1016, 1270, 203, 812, 1015},      // the PPD's default paper, 4 x 5 in
      {"QUEUE_ZPL", 580, 400, 0, 580, 400, 203, 464, 320},     // custom size inside the range: kept
      {"QUEUE_ZPL", 2500, 400, 0, 1016, 1270, 203, 812, 1015}, // wider than 8 in: replaced
      {"QUEUE_ZPL", 580, 120, 0, 1016, 1270, 203, 812, 1015},  // shorter than 0.5 in: replaced
      {"QUEUE_ZPL300", 580, 400, 0, 580, 400, 300, 685, 472},  // the queue's own resolution
      {"QUEUE_ZPL", 580, 400, 600, 580, 400, 600, 1370, 945},  // a resolution the PPD offers
      {"QUEUE_ZPL", 580, 400, 250, 580, 400, 203, 464, 320},   // one it does not: the default
      // margins of 9 pt left and right, 6 pt top and bottom: on a form and on a custom size
      {"QUEUE_RASTER", 0, 0, 0, 1016, 1270, 203, 812, 1015, 25, 17, 762, 981},
      {"QUEUE_RASTER", 580, 400, 0, 580, 400, 203, 464, 320, 25, 17, 413, 286},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.queue_var) + " " + std::to_string(c.width) + "x" + std::to_string(c.length) + " q" +
                 std::to_string(c.quality));
    const std::u16string name = queue(c.queue_var);
    PrinterHandle h = 0;
    ASSERT_TRUE(ps.open_printer(name.c_str(), &h));
    ASSERT_EQ(ps.document_properties(h, name.c_str(), nullptr, nullptr, 0), 220);
    auto d = devmode_buffer();
    ASSERT_EQ(ps.document_properties(h, name.c_str(), d.data(), nullptr, win::kDmOutBuffer), win::kIdOk);
    EXPECT_EQ(dm::size(d.data()), 220);
    EXPECT_EQ(dm::copies(d.data()), 1);
    EXPECT_EQ(dm::scale(d.data()), 100);
    if (c.width) {
      dm::set<std::uint32_t>(d.data(), dm::kFields,
                             (dm::fields(d.data()) & ~win::kDmFormName) | win::kDmPaperWidth | win::kDmPaperLength);
      dm::set<std::int16_t>(d.data(), dm::kPaperSize, win::kDmPaperCustom);
      dm::set<std::int16_t>(d.data(), dm::kPaperWidth, static_cast<std::int16_t>(c.width));
      dm::set<std::int16_t>(d.data(), dm::kPaperLength, static_cast<std::int16_t>(c.length));
    }
    if (c.quality) {
      dm::set<std::int16_t>(d.data(), dm::kPrintQuality, static_cast<std::int16_t>(c.quality));
      dm::set<std::int16_t>(d.data(), dm::kYResolution, static_cast<std::int16_t>(c.quality));
    }
    ASSERT_EQ(ps.document_properties(h, name.c_str(), d.data(), d.data(), win::kDmInBuffer | win::kDmOutBuffer),
              win::kIdOk);
    EXPECT_EQ(dm::paper_width(d.data()), c.want_width);
    EXPECT_EQ(dm::paper_length(d.data()), c.want_length);
    EXPECT_EQ(dm::nup(d.data()), win::kDmNupOneUp);
    EXPECT_TRUE(ps.close_printer(h));

    const DeviceContext dc = ps.create_dc(name.c_str(), d.data());
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(ps.get_device_caps(dc, win::kRasterCaps) & win::kRcDibToDev, win::kRcDibToDev);
    EXPECT_EQ(ps.get_device_caps(dc, win::kLogPixelsX), c.dpi);
    EXPECT_EQ(ps.get_device_caps(dc, win::kLogPixelsY), c.dpi);
    EXPECT_EQ(ps.get_device_caps(dc, win::kPhysicalWidth), c.phys_w);
    EXPECT_EQ(ps.get_device_caps(dc, win::kPhysicalHeight), c.phys_h);
    const bool margins = c.off_x || c.off_y || c.horz || c.vert;
    EXPECT_EQ(ps.get_device_caps(dc, win::kPhysicalOffsetX), c.off_x);
    EXPECT_EQ(ps.get_device_caps(dc, win::kPhysicalOffsetY), c.off_y);
    EXPECT_EQ(ps.get_device_caps(dc, win::kHorzRes), margins ? c.horz : c.phys_w);
    EXPECT_EQ(ps.get_device_caps(dc, win::kVertRes), margins ? c.vert : c.phys_h);
    EXPECT_EQ(ps.set_map_mode(dc, win::kMmText), win::kMmText);
    EXPECT_TRUE(ps.delete_dc(dc));
  }
}

// A process keeps the drivers it has read and asks the server only whether they changed: a PPD
// changed on the server is read again by the next print system, an unchanged one is reused.
TEST_F(CupsBackend, DriverChangedOnTheServerIsReadAgain) {
  const std::string queue_name = "Ilvara-Changing-Driver";
  const auto lpadmin = [&](const std::string& args) {
    return std::system(("lpadmin -h '" + env("CUPS_SERVER") + "' -p " + queue_name + " " + args + " >/dev/null 2>&1").c_str());
  };
  const auto resolution = [&] {
    CupsPrintSystem fresh;
    const std::u16string name = utf8_to_utf16(queue_name);
    PrinterHandle h = 0;
    if (!fresh.open_printer(name.c_str(), &h)) return -1;
    auto d = devmode_buffer();
    const bool ok = fresh.document_properties(h, name.c_str(), d.data(), nullptr, win::kDmOutBuffer) == win::kIdOk;
    fresh.close_printer(h);
    return ok ? int{dm::get<std::int16_t>(d.data(), dm::kPrintQuality)} : -1;
  };
  ASSERT_EQ(lpadmin("-E -v capture:/ -m drv:///sample.drv/zebra.ppd -o Resolution=203dpi"), 0);
  // A PPD answered within a second of its change is never kept; this one is old enough to be.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(resolution(), 203);
  EXPECT_EQ(resolution(), 203);
  ASSERT_EQ(lpadmin("-o Resolution=300dpi"), 0);
  EXPECT_EQ(resolution(), 300);
  std::system(("lpadmin -h '" + env("CUPS_SERVER") + "' -x " + queue_name + " >/dev/null 2>&1").c_str());
}

TEST_F(CupsBackend, ConcurrentLabelsEachGetTheirOwnJob) {
  const std::string raw = env("QUEUE_RAW");
  constexpr int kThreads = 4;
  std::vector<std::string> labels(kThreads);
  std::vector<std::uint32_t> jobs(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    labels[i] = "^XA^FO10,10^FD" + std::to_string(i) + std::string(20000 + i * 997, 'x') + "^FS^XZ";
    threads.emplace_back([&, i] {
      const auto* bytes = reinterpret_cast<const unsigned char*>(labels[i].data());
      auto r = print_label(ps, LabelRequest{raw, LabelFormat::zpl, base64_encode(bytes, labels[i].size())});
      if (r) {
        jobs[i] = r->jobId;
      } else {
        errors[i] = r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(errors[i], "");
    EXPECT_EQ(final_state(raw, static_cast<int>(jobs[i])), IPP_JSTATE_COMPLETED);
    std::ifstream in(capture(raw, jobs[i]), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, labels[i]);
  }
}

}  // namespace
}  // namespace ilvara::printer

namespace ilvara::printer {
namespace {

// The newest job of a queue, in any state.
int newest_job(const std::string& printer) {
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ALL);
  int newest = 0;
  for (int i = 0; i < n; ++i) newest = std::max(newest, jobs[i].id);
  cupsFreeJobs(n, jobs);
  return newest;
}

// The CUPS print system with a fault between the page that the program rendered and the page that
// the print system composes from it: the bitmap loses the right half of every row on the way.
struct Smudging : CupsPrintSystem {
  bool smudge = false;
  int set_dibits_to_device(DeviceContext dc, int x, int y, std::uint32_t width, std::uint32_t height, int x_src,
                           int y_src, std::uint32_t start_scan, std::uint32_t lines, const void* bits,
                           const BitmapInfo2& info, std::uint32_t usage) override {
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bits),
                                   static_cast<const std::uint8_t*>(bits) + info.bmiHeader.biSizeImage);
    const std::size_t stride = copy.size() / height;
    for (std::uint32_t r = 0; smudge && r < height; ++r) {
      std::fill(copy.begin() + static_cast<std::ptrdiff_t>(r * stride + stride / 2),
                copy.begin() + static_cast<std::ptrdiff_t>((r + 1) * stride), 0);
    }
    return CupsPrintSystem::set_dibits_to_device(dc, x, y, width, height, x_src, y_src, start_scan, lines,
                                                 copy.data(), info, usage);
  }
};

TEST(CupsKmPage, PageThatDoesNotReadAsItsCodeIsCancelledWhileHeld) {
  if (env("CUPS_SERVER").empty() || env("CAPTURE_DIR").empty()) GTEST_SKIP() << "run by cups_printing_test.py";
  const nlohmann::json codes = nlohmann::json::parse(std::ifstream(ILVARA_KM_CODES));
  std::vector<int> modules;
  for (const std::string row : codes["code"]["rows"]) {
    for (char c : row) modules.push_back(c - '0');
  }
  const std::string printer = env("QUEUE_RASTER");
  const nlohmann::ordered_json package = {
      {"matrix", {{"format", "gs1-datamatrix-ecc200"}, {"width", 36}, {"height", 36}, {"modules", modules},
                  {"quietZoneModules", 2}}},
      {"settings", {{"printerName", printer}, {"paperWidthMm", 58}, {"paperHeightMm", 40}, {"marginMm", 2},
                    {"offsetXmm", 0}, {"offsetYmm", 0}}}};
  const std::string text = package.dump();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const fs::path journal = fs::temp_directory_path() / ("ilvara-km-page-" + std::to_string(::getpid()));
  fs::remove_all(journal);

  struct Case {
    const char* what;
    bool smudge;
    const char* dispatch;
    ipp_jstate_t state;
  };
  const Case cases[] = {
      {"the page as rendered", false, "11111111-2222-4333-8444-555555555555", IPP_JSTATE_COMPLETED},
      {"half of every row lost", true, "11111111-2222-4333-8444-666666666666", IPP_JSTATE_CANCELED},
  };
  for (const Case& c : cases) {
    Smudging ps;
    ps.smudge = c.smudge;
    const matrix::MatrixRequest request{"8d0c6a52-34f1-4b5e-9a77-0c1d2e3f4a5b", c.dispatch,
                                        base64_encode(bytes, text.size()), matrix::sha256_hex(bytes, text.size())};
    const auto result = matrix::print_matrix(ps, journal, request);
    const int job = newest_job(printer);
    if (c.smudge) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error(), matrix::rejected(matrix::msg::kPageCodeMismatch)) << c.what;
    } else {
      ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
      EXPECT_EQ(static_cast<int>(result->jobId), job) << c.what;
    }
    EXPECT_EQ(final_state(printer, job), c.state) << c.what;
    EXPECT_EQ(fs::exists(capture(printer, static_cast<unsigned>(job))), !c.smudge) << c.what;
  }
  fs::remove_all(journal);
}

}  // namespace
}  // namespace ilvara::printer
