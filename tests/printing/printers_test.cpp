/*
 * Runs enumerate_printers against a scripted print system and checks the list or the error text
 * that comes back. The fake follows the two-step Windows pattern, a size call and then a call that
 * fills the buffer, and either step can be made to fail or to give false numbers. Faults in the
 * enumeration fail the whole list, while faults in the default printer lookup only leave it
 * without a default. The last test covers the wording of spooler errors on its own.
 */
#include <gtest/gtest.h>

#include "backends/fake.h"
#include "printers.h"
#include "support.h"

namespace ilvara::printer {
namespace {

std::u16string units(std::size_t n, char16_t c = u'a') { return std::u16string(n, c); }

TEST(printers, enumerates_sorted_and_deduplicated) {
  FakePrintSystem ps;
  // Order is by character code, capitals before small letters, and a prefix before the longer
  // name. The second "Zebra" is dropped, but "HP" and "hp" differ and both stay.
  ps.printers = {{u"hp"}, {u"Zebra"}, {u"HP"}, {u"Zebra"}, {u"Zeb"}};
  ps.default_printer = u"Zebra";
  auto list = enumerate_printers(ps);
  ASSERT_TRUE(list.ok()) << list.error();
  const std::vector<PrinterInfo> expected = {{"HP", false}, {"Zeb", false}, {"Zebra", true}, {"hp", false}};
  EXPECT_EQ(*list, expected);
}

TEST(printers, empty_list_does_not_look_up_the_default) {
  FakePrintSystem ps;
  ps.default_printer = u"Anything";
  auto list = enumerate_printers(ps);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  // The fake counts calls by name, so zero here means that not even the size of the default name
  // was asked for.
  EXPECT_EQ(ps.count("GetDefaultPrinterW(size)"), 0u);
}

TEST(printers, names_convert_with_replacement_of_unpaired_surrogates) {
  FakePrintSystem ps;
  // 0xD800 opens a surrogate pair but a space follows it, so it becomes U+FFFD, the bytes EF BF BD
  // in UTF-8.
  const std::u16string odd = std::u16string(u"Kasse ") + char16_t(0xD800) + u" 1";
  ps.printers = {{odd}, {u"Этикетки"}};
  ps.default_printer = odd;  // converted the same way, so still the default
  auto list = enumerate_printers(ps);
  ASSERT_TRUE(list.ok());
  const std::vector<PrinterInfo> expected = {{"Kasse \xEF\xBF\xBD 1", true}, {"Этикетки", false}};
  EXPECT_EQ(*list, expected);
}

TEST(printers, name_length_limits) {
  struct Case {
    std::size_t name_units;
    bool ok;
  };
  // 512 units are the longest accepted name. At 513 the whole list fails, although the printer "B"
  // beside it is valid.
  for (const Case c : {Case{512, true}, Case{513, false}}) {
    FakePrintSystem ps;
    ps.printers = {{units(c.name_units)}, {u"B"}};
    auto list = enumerate_printers(ps);
    EXPECT_EQ(list.ok(), c.ok) << c.name_units;
    if (!c.ok) {
      EXPECT_EQ(list.error(), "Слишком длинное имя принтера");
    }
  }
}

TEST(printers, default_printer_lookup_failures_are_never_reported) {
  struct Case {
    const char* what;
    std::optional<std::u16string> name;
    std::optional<std::uint32_t> size;
    const char* failing_call;
  };
  // The size counts the terminating NUL, so 514 stands for a name of 513 units, one over the limit
  // for printer names.
  const Case cases[] = {
      {"600 units", units(600), std::nullopt, nullptr},
      {"size 0", u"P", 0u, nullptr},
      {"size 514", u"P", 514u, nullptr},
      {"no default", std::nullopt, std::nullopt, nullptr},
      {"second call fails", u"P", std::nullopt, "GetDefaultPrinterW"},
  };
  for (const Case& c : cases) {
    FakePrintSystem ps;
    // The second printer's name is the first ten units of the overlong default, so a default cut
    // to fit must not be taken for it.
    ps.printers = {{u"P"}, {units(600).substr(0, 10)}};
    ps.default_printer = c.name;
    ps.default_size = c.size;
    // The size call is scripted under a separate name, "GetDefaultPrinterW(size)", so it still
    // succeeds and only the fetch after it fails.
    if (c.failing_call) ps.failures[c.failing_call] = win::kErrorAccessDenied;
    auto list = enumerate_printers(ps);
    ASSERT_TRUE(list.ok()) << c.what;
    for (const auto& p : *list) EXPECT_FALSE(p.isDefault) << c.what;
  }
}

TEST(printers, failures_of_the_enumeration) {
  struct Case {
    const char* what;
    std::function<void(FakePrintSystem&)> script;
    std::string message;
  };
  // Code 4294967295 must print as an unsigned number, not as -1. The size 8388609 is 8 * 1024 *
  // 1024 + 1, the first one refused. One record without a name is enough to lose the whole list.
  const Case cases[] = {
      {"size call fails", [](auto& ps) { ps.failures["EnumPrintersW(size)"] = win::kErrorAccessDenied; }, "Список принтеров: ошибка Windows 5"},
      {"spooler stopped", [](auto& ps) { ps.failures["EnumPrintersW(size)"] = win::kRpcServerUnavailable; },
       test::kPrintServiceUnavailable},
      {"second call fails", [](auto& ps) { ps.failures["EnumPrintersW"] = 4294967295u; },
       "Список принтеров: ошибка Windows 4294967295"},
      {"over 8 MiB", [](auto& ps) { ps.enum_needed = 8388609; }, "Список принтеров слишком велик"},
      {"records overflow the buffer", [](auto& ps) { ps.enum_returned = 100; }, "Некорректный список принтеров"},
      {"record without a name", [](auto& ps) { ps.printers[1].null_name = true; }, "Принтер без имени"},
  };
  for (const Case& c : cases) {
    FakePrintSystem ps;
    ps.printers = {{u"A"}, {u"B"}};
    // Scripts run after the printers are filled in, because one of them changes printers[1].
    c.script(ps);
    auto list = enumerate_printers(ps);
    ASSERT_FALSE(list.ok()) << c.what;
    EXPECT_EQ(list.error(), c.message) << c.what;
  }
}

TEST(printers, record_count_is_checked_against_the_allocated_buffer) {
  // 20 bytes asked for are allocated as 24: one claimed record fits (and, never written, has no
  // name), two do not.
  struct Case {
    std::uint32_t returned;
    const char* message;
  };
  for (const Case c : {Case{1, "Принтер без имени"}, Case{2, "Некорректный список принтеров"}}) {
    FakePrintSystem ps;
    ps.printers = {{u"A"}};
    ps.enum_needed = 20;
    ps.enum_returned = c.returned;
    auto list = enumerate_printers(ps);
    ASSERT_FALSE(list.ok()) << c.returned;
    EXPECT_EQ(list.error(), c.message) << c.returned;
  }
}

TEST(printers, exactly_8_mib_is_still_accepted) {
  FakePrintSystem ps;
  ps.printers = {{u"A"}};
  ps.enum_needed = 8388608;
  EXPECT_TRUE(enumerate_printers(ps).ok());
}

TEST(printers, spooler_error_text) {
  FakePrintSystem ps;
  EXPECT_EQ(spooler_error_text(ps, 0u, "Шаг"), "Шаг: ошибка Windows 0");
  EXPECT_EQ(spooler_error_text(ps, win::kErrorInvalidPrinterName, "Открытие принтера"),
            "Открытие принтера: ошибка Windows 1801");
  // For this code the service message replaces the whole text, so the name of the step does not
  // appear in it.
  EXPECT_EQ(spooler_error_text(ps, win::kRpcServerUnavailable, "Любой шаг"), test::kPrintServiceUnavailable);
}

}  // namespace
}  // namespace ilvara::printer
