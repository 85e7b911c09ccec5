// The KM package checks. The input is the decoded package; it is sent with its own canonical
// base64 and SHA-256 so that the fuzzer reaches the JSON reading and the bounds, and then the
// geometry, raster and job on a fake driver (without the journal, which writes to the disk).
#include <cstddef>
#include <cstdint>

#include "backends/fake.h"
#include "base64.h"
#include "package.h"
#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ilvara;
  matrix::MatrixRequest r{"8d0c6a52-34f1-4b5e-9a77-0c1d2e3f4a5b", "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122",
                          printer::base64_encode(data, size), matrix::sha256_hex(data, size)};
  auto payload = matrix::check_request(r);
  if (payload.ok()) {
    printer::FakePrintSystem ps;
    ps.printers = {{u"Zebra"}};
    matrix::render_and_spool(ps, *payload);
  }
  return 0;
}
