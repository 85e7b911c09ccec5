// The native command surface: names, strict decoding of the arguments, the JSON of results and
// failures. Shared by the window's command bridge and the ilvara-print tool.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "print_system.h"

namespace ilvara::host {

enum class Command { list_printers, print_label, print_matrix, updater_enabled };

std::optional<Command> command_by_name(std::string_view name);
const char* command_name(Command c);

// What a command answers: a resolved JSON value, a rejection by the command itself (a JSON string,
// or a failure object for print_matrix), or a refusal by the bridge before any printing code ran.
struct Reply {
  enum class Kind { resolved, failed, refused };
  Kind kind;
  std::string json;
  bool operator==(const Reply&) const = default;
};

// Printer work for a worker thread.
using Job = std::function<Reply(printer::PrintSystem&)>;

// For a print command: decodes `args_json` (the JSON object of named arguments) strictly and,
// for print_matrix, resolves the journal directory; this part runs on the caller's thread.
// Yields the job for the worker, or the reply to give at once.
std::variant<Reply, Job> prepare(Command command, std::string_view args_json);

// The same, from the `request` object alone (the command-line tool reads it from its input).
std::variant<Reply, Job> prepare_request(Command command, std::string_view request_json);

// The answer when the worker ended without a result.
Reply lost_worker(Command command);

}  // namespace ilvara::host
