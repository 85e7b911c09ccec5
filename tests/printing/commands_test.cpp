/*
 * Checks the exact replies that the host's commands give for JSON argument text, with a fake print
 * system in place of real printers. A command first goes through prepare, which answers with a
 * finished reply or with a job; the job then runs against the fake and yields the reply. Refused
 * means the arguments did not pass prepare, failed means the command itself went wrong, and
 * resolved carries the result. The texts are compared in full, so a changed wording, key order or
 * number format breaks a test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "backends/fake.h"
#include "commands.h"
#include "support.h"

namespace ilvara::host {
namespace {

using Kind = Reply::Kind;

}  // namespace
// GoogleTest finds this function by argument-dependent lookup, which does not look into unnamed
// namespaces, so the unnamed namespace is closed before it and reopened after it.
void PrintTo(const Reply& r, std::ostream* os) { *os << static_cast<int>(r.kind) << " " << r.json; }
namespace {

// The fake is handed only to the job, never to prepare, so an early reply leaves it untouched. The
// job runs on the calling thread and is finished on return.
Reply run(Command c, const std::string& args, printer::FakePrintSystem& ps) {
  auto prepared = prepare(c, args);
  if (auto* reply = std::get_if<Reply>(&prepared)) return *reply;
  return std::get<Job>(prepared)(ps);
}

// Zebra stands before HP here, while the list_printers test expects HP first; the order in that
// reply therefore does not simply follow this one.
struct Printer : printer::FakePrintSystem {
  Printer() {
    printers = {{u"Zebra"}, {u"HP"}};
    default_printer = u"Zebra";
  }
};

// The lookup is case-sensitive, and an unknown name gives an empty optional.
TEST(commands, names) {
  EXPECT_EQ(command_by_name("print_label"), Command::print_label);
  EXPECT_EQ(command_by_name("updater_enabled"), Command::updater_enabled);
  EXPECT_FALSE(command_by_name("Print_label").has_value());
  EXPECT_FALSE(command_by_name("plugin:updater|check").has_value());
}

TEST(commands, the_bridge_refuses_malformed_arguments_before_any_printing_code) {
  const std::string zpl = test::b64("^XA^XZ");
  struct Case {
    Command command;
    std::string args;
    std::string detail;
  };
  // Apart from the rows about a missing field, each request object holds all required fields, so
  // the detail can only come from the one thing wrong in it. A null value is reported as a wrong
  // type, not as a missing field.
  const Case cases[] = {
      {Command::print_label, "{}", "missing required key `request`"},
      {Command::print_label, "[]", "the arguments are not a JSON object"},
      {Command::print_label, "{\"request\":", "the JSON text is malformed or repeats a member"},
      {Command::print_label, "{\"request\":[1]}", "invalid type: array, expected an object"},
      {Command::print_label, R"({"request":{"printerName":"Zebra","format":"zpl"}})", "missing field `dataBase64`"},
      {Command::print_label, R"({"request":{"printerName":"Zebra","format":"zpl","dataBase64":"","copies":1}})",
       "unknown field `copies`, expected one of `printerName`, `format`, `dataBase64`"},
      {Command::print_label, R"({"request":{"printerName":"Zebra","format":"zpl","format":"epl","dataBase64":""}})",
       "the JSON text is malformed or repeats a member"},
      {Command::print_label, R"({"request":{"printerName":7,"format":"zpl","dataBase64":""}})",
       "invalid type for field `printerName`: number, expected a string"},
      {Command::print_label, R"({"request":{"printerName":"Zebra","format":"ZPL","dataBase64":""}})",
       "unknown variant `ZPL`, expected `zpl` or `epl`"},
      {Command::print_label, R"({"request":{"printerName":"Zebra","format":"pdf","dataBase64":""}})",
       "unknown variant `pdf`, expected `zpl` or `epl`"},
      {Command::print_matrix, R"({"request":{"intentId":"a","dispatchId":"b","payloadBase64":"c"}})",
       "missing field `payloadSha256`"},
      {Command::print_matrix, R"({"request":{"intentId":"a","dispatchId":"b","payloadBase64":"c","payloadSha256":null}})",
       "invalid type for field `payloadSha256`: null, expected a string"},
  };
  // Each case gets a fresh fake, so a recorded call can only come from that case.
  for (const Case& c : cases) {
    Printer ps;
    const Reply reply = run(c.command, c.args, ps);
    EXPECT_EQ(reply.kind, Kind::refused) << c.args;
    EXPECT_EQ(reply.json, "\"invalid args `request` for command `" + std::string(command_name(c.command)) +
                              "`: " + c.detail + "\"")
        << c.args;
    EXPECT_TRUE(ps.calls.empty()) << c.args;
  }
}

TEST(commands, list_printers_ignores_its_arguments) {
  for (const char* args : {"{}", "{\"extra\":1}", "not json"}) {
    Printer ps;
    const Reply reply = run(Command::list_printers, args, ps);
    EXPECT_EQ(reply, (Reply{Kind::resolved, R"([{"name":"HP","isDefault":false},{"name":"Zebra","isDefault":true}])"}));
  }
}

TEST(commands, label_result_and_failure_shapes) {
  Printer ps;
  const std::string ok = R"({"request":{"printerName":"Zebra","format":"zpl","dataBase64":")" +
                         test::b64("^XA^XZ") + "\"}}";
  EXPECT_EQ(run(Command::print_label, ok, ps), (Reply{Kind::resolved, R"({"jobId":17,"status":"spooled"})"}));

  // The request is well formed, so it passes prepare and the job rejects the blank printer name:
  // the kind is failed, not refused.
  const std::string blank = R"({"request":{"printerName":" ","format":"epl","dataBase64":""}})";
  EXPECT_EQ(run(Command::print_label, blank, ps), (Reply{Kind::failed, "\"Выберите установленный принтер\""}));
}

TEST(commands, matrix_result_and_failure_shapes) {
  // The process id keeps test processes running at once apart, and the removal clears what an
  // earlier process with the same id may have left. XDG_DATA_HOME has to point here before the
  // first command runs, so that the user's own data directory is not used.
  const auto dir = std::filesystem::temp_directory_path() / ("ilvara-commands-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

  Printer ps;
  const matrix::MatrixRequest r = test::request_for(test::package_json(26, "Zebra").dump());
  nlohmann::ordered_json args;
  args["request"] = {{"intentId", r.intentId}, {"dispatchId", r.dispatchId}, {"payloadBase64", r.payloadBase64},
                     {"payloadSha256", r.payloadSha256}};
  EXPECT_EQ(run(Command::print_matrix, args.dump(), ps),
            (Reply{Kind::resolved, R"({"jobId":17,"status":"spooled","actualDpiX":203,"actualDpiY":203,)"
                                   R"("moduleDots":3,"moduleDotsY":3,"paperWidthMm":58.0,"paperHeightMm":40.0})"}));
  // The same arguments again: a dispatch that was already handed over must not print twice. The
  // failure is an object with code and message, where a label failure is a plain string.
  EXPECT_EQ(run(Command::print_matrix, args.dump(), ps),
            (Reply{Kind::failed, R"({"code":"unknown","message":"Это задание уже передавалось в нативную печать. )"
                                 R"(Автоматический повтор запрещён"})"}));
  std::filesystem::remove_all(dir);
}

// These replies depend on the command alone, and each keeps the failure shape of its command: a
// string for printers and labels, an object with a code for the matrix.
TEST(commands, lost_workers) {
  EXPECT_EQ(lost_worker(Command::list_printers), (Reply{Kind::failed, "\"Не удалось прочитать список принтеров\""}));
  EXPECT_EQ(lost_worker(Command::print_label), (Reply{Kind::failed, "\"Сбой задания печати\""}));
  EXPECT_EQ(lost_worker(Command::print_matrix),
            (Reply{Kind::failed,
                   R"({"code":"unknown","message":"Нативная печать завершилась без подтверждённого результата"})"}));
}

}  // namespace
}  // namespace ilvara::host
