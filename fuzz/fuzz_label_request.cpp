// The label request exactly as the bridge hands it over: strict decoding, every check, and a RAW
// job on a fake spooler that accepts a few bytes per write.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "backends/fake.h"
#include "commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ilvara;
  auto prepared = host::prepare_request(host::Command::print_label,
                                        std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* job = std::get_if<host::Job>(&prepared)) {
    printer::FakePrintSystem ps;
    ps.printers = {{u"Zebra"}, {u"\xD800 odd"}};
    ps.max_write = 7;
    (*job)(ps);
  }
  return 0;
}
