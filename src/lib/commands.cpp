/*
 * Turns a command and its JSON arguments into either an immediate Reply or a Job, and turns what
 * the printing code returns into the JSON of a Reply. Parsing, field checks and, for print_matrix,
 * the journal lookup happen in the prepare calls; the printer work waits inside the returned Job
 * until it is invoked with a PrintSystem. prepare takes the request object out of named arguments,
 * prepare_request is given it directly, and both meet in prepare_decoded. A print job owns its
 * inputs, so the JSON text may go away as soon as the prepare call returns.
 */
#include "commands.h"

#include <nlohmann/json.hpp>

#include "json/strict_json.h"
#include "journal.h"
#include "label.h"
#include "matrix_messages.h"
#include "printer_messages.h"
#include "print_matrix.h"
#include "printers.h"

namespace ilvara::host {
namespace {

using json::Json;
using Out = nlohmann::ordered_json;

// The replace handler turns invalid UTF-8 into U+FFFD; with the default handler dump would throw
// on such a string while an answer is being built. Indent -1 keeps the JSON on one line.
std::string dump(const Out& v) { return v.dump(-1, ' ', false, Out::error_handler_t::replace); }

Reply resolved(const Out& v) { return {Reply::Kind::resolved, dump(v)}; }
Reply failed_text(const std::string& message) { return {Reply::Kind::failed, dump(Out(message))}; }
Reply failed_matrix(const matrix::PrintFailure& f) {
  Out o;
  o["code"] = matrix::code_name(f.code);
  o["message"] = f.message;
  return {Reply::Kind::failed, dump(o)};
}

// The payload is a JSON string even for print_matrix, whose own failures are objects, so a reader
// has to look at the kind before the payload.
Reply refused(Command c, const std::string& detail) {
  return {Reply::Kind::refused,
          dump(Out("invalid args `request` for command `" + std::string(command_name(c)) + "`: " + detail))};
}

// Signed, unsigned and floating-point values all reach the default branch, so 5 and 5.5 are both
// called a number.
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::discarded: return "value";
    default: return "number";
  }
}

// Checks that `request` is an object of exactly these string members; names the first fault.
std::optional<std::string> string_members_fault(const Json& request, std::initializer_list<const char*> names) {
  // Faults come in a fixed order: not an object, then an unknown or non-string member, then a
  // missing name. A label request of {"printerName": 5} is therefore reported for the type of
  // printerName, not for the missing format.
  if (!request.is_object()) return std::string("invalid type: ") + type_name(request) + ", expected an object";
  for (const auto& [key, value] : request.items()) {
    bool known = false;
    for (const char* n : names) known = known || key == n;
    if (!known) {
      std::string expected;
      for (const char* n : names) expected += std::string(expected.empty() ? "" : ", ") + "`" + n + "`";
      return "unknown field `" + key + "`, expected one of " + expected;
    }
    if (!value.is_string()) {
      return "invalid type for field `" + key + "`: " + type_name(value) + ", expected a string";
    }
  }
  // Once this loop passes, each name is present and holds a string. Callers depend on that: they
  // use operator[] on a const object, which is undefined for an absent key, and get<std::string>()
  // without a check.
  for (const char* n : names) {
    if (!request.contains(n)) return std::string("missing field `") + n + "`";
  }
  return std::nullopt;
}

std::variant<Reply, Job> prepare_label(const Json& request) {
  if (auto fault = string_members_fault(request, {"printerName", "format", "dataBase64"})) {
    return refused(Command::print_label, *fault);
  }
  const std::string format = request["format"].get<std::string>();
  // The comparison is case-sensitive, so "ZPL" is refused. Past this point whatever is not zpl
  // must be epl, which the conditional below relies on.
  if (format != "zpl" && format != "epl") {
    return refused(Command::print_label, "unknown variant `" + format + "`, expected `zpl` or `epl`");
  }
  printer::LabelRequest label{request["printerName"].get<std::string>(),
                              format == "zpl" ? printer::LabelFormat::zpl : printer::LabelFormat::epl,
                              request["dataBase64"].get<std::string>()};
  // The label moves into the job because the parsed request is destroyed when the prepare call
  // returns, possibly before the job runs.
  return Job([label = std::move(label)](printer::PrintSystem& ps) {
    auto result = printer::print_label(ps, label);
    if (!result) return failed_text(result.error());
    Out o;
    o["jobId"] = result->jobId;
    o["status"] = "spooled";
    return resolved(o);
  });
}

std::variant<Reply, Job> prepare_matrix(const Json& request) {
  if (auto fault = string_members_fault(request, {"intentId", "dispatchId", "payloadBase64", "payloadSha256"})) {
    return refused(Command::print_matrix, *fault);
  }
  matrix::MatrixRequest r{request["intentId"].get<std::string>(), request["dispatchId"].get<std::string>(),
                          request["payloadBase64"].get<std::string>(), request["payloadSha256"].get<std::string>()};
  // Resolved before the job exists, so a journal directory that cannot be found is answered at
  // once, as failed rather than refused.
  auto journal = matrix::resolve_journal_dir();
  if (!journal) return failed_matrix(journal.error());
  return Job([r = std::move(r), dir = std::move(*journal)](printer::PrintSystem& ps) {
    auto result = matrix::print_matrix(ps, dir, r);
    if (!result) return failed_matrix(result.error());
    Out o;
    o["jobId"] = result->jobId;
    o["status"] = "spooled";
    o["actualDpiX"] = result->actualDpiX;
    o["actualDpiY"] = result->actualDpiY;
    o["moduleDots"] = result->moduleDots;
    o["moduleDotsY"] = result->moduleDotsY;
    o["paperWidthMm"] = result->paperWidthMm;
    o["paperHeightMm"] = result->paperHeightMm;
    return resolved(o);
  });
}

Job list_job() {
  return [](printer::PrintSystem& ps) {
    auto list = printer::enumerate_printers(ps);
    if (!list) return failed_text(list.error());
    // An explicit array, because a default-constructed Out is null and a machine without printers
    // would then answer null instead of [].
    Out arr = Out::array();
    for (const auto& p : *list) {
      Out o;
      o["name"] = p.name;
      o["isDefault"] = p.isDefault;
      arr.push_back(std::move(o));
    }
    return resolved(arr);
  };
}

// A null request means that none was given. list_printers returns its job without looking at it.
std::variant<Reply, Job> prepare_decoded(Command c, const Json* request) {
  switch (c) {
    case Command::list_printers:
      return list_job();
    case Command::updater_enabled:
      // Answered by the host itself on its event thread, never by a worker.
      return Reply{Reply::Kind::refused, dump(Out("command `updater_enabled` is not a print command"))};
    case Command::print_label:
    case Command::print_matrix:
      break;
  }
  // Only the two print commands get this far, so the conditional below may take anything but
  // print_label for print_matrix. Another command that breaks out of the switch would need its own
  // branch.
  if (request == nullptr) return refused(c, "missing required key `request`");
  return c == Command::print_label ? prepare_label(*request) : prepare_matrix(*request);
}

constexpr char kMalformed[] = "the JSON text is malformed or repeats a member";

}  // namespace

std::optional<Command> command_by_name(std::string_view name) {
  // Matches against command_name, so both directions share one spelling. A new enumerator has to
  // be added to this list too, or its name will not be found.
  for (Command c : {Command::list_printers, Command::print_label, Command::print_matrix, Command::updater_enabled}) {
    if (name == command_name(c)) return c;
  }
  return std::nullopt;
}

const char* command_name(Command c) {
  switch (c) {
    case Command::list_printers: return "list_printers";
    case Command::print_label: return "print_label";
    case Command::print_matrix: return "print_matrix";
    case Command::updater_enabled: return "updater_enabled";
  }
  return "";
}

std::variant<Reply, Job> prepare(Command command, std::string_view args_json) {
  // Owns the tree that prepare_decoded receives a pointer into, so it must last until that call
  // has returned.
  const std::optional<Json> args = json::parse_strict(args_json);
  const bool takes_request = command == Command::print_label || command == Command::print_matrix;
  if (!args || !args->is_object()) {
    // Commands without arguments ignore whatever they were given.
    if (!takes_request) return prepare_decoded(command, nullptr);
    return refused(command, !args ? kMalformed : "the arguments are not a JSON object");
  }
  // {"request": null} differs from {}: the first passes a pointer to a null value and is refused
  // for its type, the second is refused for the missing key. Other members beside request are
  // ignored.
  const auto it = args->find("request");
  return prepare_decoded(command, it == args->end() ? nullptr : &*it);
}

std::variant<Reply, Job> prepare_request(Command command, std::string_view request_json) {
  const std::optional<Json> request = json::parse_strict(request_json);
  // Stricter than prepare: malformed text is refused here for list_printers as well.
  if (!request) return refused(command, kMalformed);
  return prepare_decoded(command, &*request);
}

Reply lost_worker(Command command) {
  switch (command) {
    case Command::list_printers: return failed_text(printer::msg::kListLost);
    case Command::print_label: return failed_text(printer::msg::kLabelLost);
    // Built as a failure object, so that a caller of print_matrix finds a code here as in its
    // other failures.
    case Command::print_matrix: return failed_matrix(matrix::unknown(matrix::msg::kWorkerLost));
    case Command::updater_enabled: break;
  }
  return failed_text(printer::msg::kLabelLost);
}

}  // namespace ilvara::host
