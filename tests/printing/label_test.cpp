/*
 * Checks the way of a ready-made label from the request to the spooler: name and base64 text are
 * checked, the bytes are decoded and recognised as ZPL or EPL, the printer is looked up among the
 * installed ones, and the bytes go out as one raw job. A fake print system records the calls,
 * keeps the bytes written and can be told to fail a named call, which shows where the work stopped
 * and what was cleaned up. Loops over print_label build a new fake for each round, since recorded
 * calls and set failures would carry over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backends/fake.h"
#include "label.h"
#include "support.h"

namespace ilvara::printer {
namespace {

using test::b64;

constexpr char kZpl[] = "^XA^FO50,50^A0N,30,30^FDIlvara^FS^XZ";

// The second name is Cyrillic. Requests carry UTF-8 and the print system holds UTF-16, so finding
// this printer also exercises the conversion.
struct Installed : FakePrintSystem {
  Installed() { printers = {{u"Zebra ZD420"}, {u"Этикетки"}}; }
};

// Takes the raw label and does the base64 step itself, so that tests can write labels as plain
// text. The default name is the first printer of Installed.
LabelRequest label(std::string data, LabelFormat f = LabelFormat::zpl, std::string printer = "Zebra ZD420") {
  return {std::move(printer), f, b64(data)};
}

TEST(label_form, zpl_and_epl_rules) {
  struct Case {
    std::string bytes;
    LabelFormat format;
    bool ok;
  };
  const auto Z = LabelFormat::zpl, E = LabelFormat::epl;
  // ZPL has to start with ^XA and end with ^XZ, in capitals, once the white space around it is
  // skipped; a byte order mark is not white space. EPL needs N alone on its first line that is not
  // blank and, on its last, P followed by numbers with single commas between them. So P12,3,45
  // passes, while P,1 and P1,,2 do not.
  const Case cases[] = {
      {"^XA^XZ", Z, true},
      {"  ^XA^FDx^FS^XZ\r\n", Z, true},
      {"\t\f^XA^XZ \n", Z, true},
      {"^XZ", Z, false},
      {"^XA", Z, false},
      {"^xa^FD^xz", Z, false},
      {"\xEF\xBB\xBF^XA^XZ", Z, false},
      {"^XA^FDx^FS", Z, false},
      {"N\r\nA50,0,0,1,1,1,N,\"X\"\r\nP1\r\n", E, true},
      {"N\nP1,1\n\n  \n", E, true},
      {"\n  N  \n P12,3,45 \n", E, true},
      {"N\r\nA50\r\nP1\r\nA60\r\n", E, false},
      {"N", E, false},
      {"N\nP", E, false},
      {"N\nP1,", E, false},
      {"N\nP,1", E, false},
      {"N\nP 1", E, false},
      {"N\np1", E, false},
      {"N\nP1,,2", E, false},
      {"n\nP1", E, false},
      {"^XA^XZ", E, false},
      {"N\nP1", Z, false},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(is_label_form({p, c.bytes.size()}, c.format), c.ok) << '"' << c.bytes << '"';
  }
}

TEST(print_label, sends_every_byte_as_one_raw_job) {
  Installed ps;
  // The white space around the label is skipped when its form is checked, but it has to reach the
  // printer unchanged.
  const std::string data = std::string("  ") + kZpl + "\r\n";
  auto result = print_label(ps, label(data));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->jobId, 17u);
  EXPECT_EQ(std::string(ps.written.begin(), ps.written.end()), data);
  EXPECT_EQ(ps.doc_name, u"Ilvara label");
  EXPECT_EQ(ps.data_type, u"RAW");
  // The whole sequence is compared, so an extra call fails the test too: a job that succeeds must
  // not call AbortPrinter.
  EXPECT_THAT(ps.calls, testing::ElementsAre("EnumPrintersW(size)", "EnumPrintersW", "GetDefaultPrinterW(size)",
                                             "OpenPrinterW", "StartDocPrinterW", "StartPagePrinter", "WritePrinter",
                                             "EndPagePrinter", "EndDocPrinter", "ClosePrinter"));
  EXPECT_EQ(ps.open_printers, 0);
}

TEST(print_label, partial_writes_continue_with_the_rest) {
  Installed ps;
  ps.max_write = 4096;
  // With at most 4096 bytes taken per call, 10000 bytes go out as 4096, 4096 and 1808. Comparing
  // the joined bytes also catches a write that resumes at the wrong offset, which the count of
  // three would miss.
  std::string data = std::string("^XA") + std::string(10000 - 6, 'x') + "^XZ";
  auto result = print_label(ps, label(data));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(ps.count("WritePrinter"), 3u);
  EXPECT_EQ(std::string(ps.written.begin(), ps.written.end()), data);
}

TEST(print_label, request_checks_in_order_before_any_printer_call) {
  struct Case {
    const char* what;
    LabelRequest request;
    std::string message;
  };
  const std::string max_text(kMaxLabelBase64, 'A');  // 1 MiB of zero bytes: too large only by its form
  // A row can break more than one rule, and the message then shows which check comes first:
  // 1,398,108 exclamation marks are too long and not base64, and the length is what is reported.
  // In XkFeWh== the h stands for 33, binary 100001. Only its top two bits carry data, so the
  // lowest one is a spare bit that is set; g, 32, would be canonical.
  const Case cases[] = {
      {"blank name", {"  \t ", LabelFormat::zpl, b64(kZpl)}, "Выберите установленный принтер"},
      {"empty name", {"", LabelFormat::zpl, b64(kZpl)}, "Выберите установленный принтер"},
      {"513 characters", {std::string(513, 'a'), LabelFormat::zpl, b64(kZpl)}, "Выберите установленный принтер"},
      {"NUL in name", {std::string("Zebra\0", 6), LabelFormat::zpl, b64(kZpl)}, "Выберите установленный принтер"},
      {"oversized text is refused before decoding",
       {"Zebra ZD420", LabelFormat::zpl, std::string(1398108, '!')},
       "Этикетка превышает допустимый размер 1 МиБ"},
      {"lines of 76", {"Zebra ZD420", LabelFormat::zpl, b64(kZpl).substr(0, 20) + "\r\n" + b64(kZpl).substr(20)},
       "Некорректные данные этикетки"},
      {"missing padding", {"Zebra ZD420", LabelFormat::zpl, "XkFeWg"}, "Некорректные данные этикетки"},
      {"url-safe alphabet", {"Zebra ZD420", LabelFormat::zpl, "_-A="}, "Некорректные данные этикетки"},
      {"spare bits set", {"Zebra ZD420", LabelFormat::zpl, "XkFeWh=="}, "Некорректные данные этикетки"},
      {"empty data", {"Zebra ZD420", LabelFormat::zpl, ""}, "Недопустимый размер этикетки"},
      {"1 MiB + 2 bytes in 1,398,104 characters", {"Zebra ZD420", LabelFormat::zpl, max_text},
       "Недопустимый размер этикетки"},
      {"not a label", {"Zebra ZD420", LabelFormat::epl, b64(kZpl)},
       "Файл не содержит ожидаемый оригинал ZPL (^XA…^XZ) или EPL (N…P)"},
  };
  for (const Case& c : cases) {
    Installed ps;
    auto result = print_label(ps, c.request);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    EXPECT_TRUE(ps.calls.empty()) << c.what << ": the printers were asked";
  }
}

TEST(print_label, exact_size_limits) {
  // 1,398,104 characters that decode to exactly 1 MiB pass.
  std::string data = std::string("^XA") + std::string(kMaxLabelBytes - 6, ' ') + "^XZ";
  Installed ps;
  LabelRequest r = label(data);
  // 1 MiB divided by 3 leaves 1, so the last four characters hold one byte and two padding signs.
  // The longest allowed text can therefore mean 1 MiB up to 1 MiB + 2 bytes, which is why the
  // decoded size needs a check of its own.
  ASSERT_EQ(r.dataBase64.size(), kMaxLabelBase64);
  EXPECT_TRUE(print_label(ps, r).ok());
  EXPECT_EQ(ps.written.size(), kMaxLabelBytes);
}

TEST(print_label, printer_must_be_installed_under_exactly_that_name) {
  // Letter case, a space at either end and a mere prefix each make a different name.
  for (const char* name : {"zebra zd420", "Zebra ZD420 ", " Zebra ZD420", "Zebra"}) {
    Installed ps;
    auto result = print_label(ps, label(kZpl, LabelFormat::zpl, name));
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "Принтер не найден в списке установленных устройств") << name;
    EXPECT_EQ(ps.count("OpenPrinterW"), 0u);
  }
  Installed ps;
  EXPECT_TRUE(print_label(ps, label(kZpl, LabelFormat::zpl, "Этикетки")).ok());
}

TEST(print_label, enumeration_failure_is_passed_on) {
  Installed ps;
  ps.failures["EnumPrintersW(size)"] = win::kRpcServerUnavailable;
  auto result = print_label(ps, label(kZpl));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            test::kPrintServiceUnavailable);
}

TEST(print_label, spooler_failures_at_each_step) {
  struct Case {
    const char* call;
    std::uint32_t code;
    std::string message;
    bool aborted;
    bool closed;
  };
  // The cleanup depends on how far the job got. If OpenPrinterW fails there is no handle to close;
  // if StartDocPrinterW fails there is a handle but no job to abort. From StartPagePrinter on,
  // both calls are expected, even when EndDocPrinter is what failed.
  const Case cases[] = {
      {"OpenPrinterW", win::kErrorInvalidPrinterName, "Открытие принтера: ошибка Windows 1801", false, false},
      {"StartDocPrinterW", win::kErrorAccessDenied, "Создание задания: ошибка Windows 5", false, true},
      {"StartPagePrinter", win::kErrorInvalidHandle, "Начало этикетки: ошибка Windows 6", true, true},
      {"WritePrinter", win::kRpcServerUnavailable,
       test::kPrintServiceUnavailable, true, true},
      {"EndPagePrinter", win::kErrorPrintCancelled, "Завершение этикетки: ошибка Windows 63", true, true},
      {"EndDocPrinter", win::kErrorInvalidDatatype, "Завершение задания: ошибка Windows 1804", true, true},
  };
  for (const Case& c : cases) {
    Installed ps;
    ps.failures[c.call] = c.code;
    // Abort and close failing too must change nothing: their results are not checked.
    ps.failures["AbortPrinter"] = win::kErrorGenFailure;
    ps.failures["ClosePrinter"] = win::kErrorGenFailure;
    auto result = print_label(ps, label(kZpl));
    ASSERT_FALSE(result.ok()) << c.call;
    // The message has to carry the code of the step that failed, not the one from AbortPrinter or
    // ClosePrinter.
    EXPECT_EQ(result.error(), c.message) << c.call;
    EXPECT_EQ(ps.count("AbortPrinter"), c.aborted ? 1u : 0u) << c.call;
    EXPECT_EQ(ps.count("ClosePrinter"), c.closed ? 1u : 0u) << c.call;
    EXPECT_EQ(ps.open_printers, 0) << c.call;
  }
}

TEST(print_label, write_without_progress_or_with_impossible_progress) {
  // The reported count cannot be used in either case. Taking 0 as progress would repeat the same
  // write without end, and 1000 is more than the 36 bytes offered, so subtracting it from an
  // unsigned remainder would wrap.
  for (std::uint32_t reported : {0u, 1000u}) {
    Installed ps;
    ps.write_reports = reported;
    auto result = print_label(ps, label(kZpl));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Диспетчер печати не принял данные");
    EXPECT_EQ(ps.count("AbortPrinter"), 1u);
    EXPECT_EQ(ps.open_printers, 0);
  }
}

}  // namespace
}  // namespace ilvara::printer
