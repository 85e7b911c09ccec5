// ilvara-print: the three print commands from a terminal or a script, for support engineers.
//
//   ilvara-print list             the installed printers
//   ilvara-print label  < request the label request object as JSON on standard input
//   ilvara-print matrix < request the matrix request object as JSON on standard input
//
// Prints the command's JSON result and exits 0; a command failure is printed as the command
// rejects it and exits 1; a request that the command bridge would refuse exits 2.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "commands.h"
#include "print_system_factory.h"

namespace {

constexpr char kUsage[] =
    "usage: ilvara-print list\n"
    "       ilvara-print label  < request.json\n"
    "       ilvara-print matrix < request.json\n";

int finish(const ilvara::host::Reply& reply) {
  using Kind = ilvara::host::Reply::Kind;
  std::cout << reply.json << '\n' << std::flush;
  switch (reply.kind) {
    case Kind::resolved: return 0;
    case Kind::failed: return 1;
    case Kind::refused: return 2;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ilvara::host;
  if (argc != 2) {
    std::cerr << kUsage;
    return 64;
  }
  const std::string_view verb = argv[1];
  Command command;
  if (verb == "list") {
    command = Command::list_printers;
  } else if (verb == "label") {
    command = Command::print_label;
  } else if (verb == "matrix") {
    command = Command::print_matrix;
  } else {
    std::cerr << kUsage;
    return 64;
  }

  std::string input;
  if (command != Command::list_printers) {
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto prepared = command == Command::list_printers ? prepare(command, "{}") : prepare_request(command, input);
  if (auto* reply = std::get_if<Reply>(&prepared)) return finish(*reply);

  std::unique_ptr<ilvara::printer::PrintSystem> ps = ilvara::printer::make_platform_print_system();
  try {
    return finish(std::get<Job>(prepared)(*ps));
  } catch (const std::exception&) {
    return finish(lost_worker(command));
  }
}
