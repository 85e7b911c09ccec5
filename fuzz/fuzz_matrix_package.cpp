// The KM package checks. The input is the decoded package; it is sent with its own canonical
// base64 and SHA-256 so that the fuzzer reaches the JSON reading and the bounds, and then the
// geometry, raster and job on a fake driver (without the journal, which writes to the disk).
// The reading is held to a second reader built on nlohmann's SAX interface: the same texts must be
// refused as malformed, and an accepted package must carry the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "backends/fake.h"
#include "base64.h"
#include "matrix_messages.h"
#include "package.h"
#include "reference_reader.h"
#include "render.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether an exponent of three digits or more follows a digit somewhere in the text.
bool has_long_exponent(const std::uint8_t* data, std::size_t size) {
  const auto digit = [&](std::size_t i) { return i < size && data[i] >= '0' && data[i] <= '9'; };
  for (std::size_t i = 1; i < size; ++i) {
    if ((data[i] != 'e' && data[i] != 'E') || !digit(i - 1)) continue;
    std::size_t j = i + 1;
    if (j < size && (data[j] == '+' || data[j] == '-')) ++j;
    if (digit(j) && digit(j + 1) && digit(j + 2)) return true;
  }
  return false;
}

bool same_payload(const ilvara::matrix::Payload& a, const ilvara::matrix::Payload& b) {
  const auto &s = a.settings, &t = b.settings;
  return a.matrix.width == b.matrix.width && a.matrix.height == b.matrix.height &&
         a.matrix.modules == b.matrix.modules && s.printerName == t.printerName &&
         same_bits(s.paperWidthMm, t.paperWidthMm) && same_bits(s.paperHeightMm, t.paperHeightMm) &&
         same_bits(s.marginMm, t.marginMm) && same_bits(s.offsetXmm, t.offsetXmm) &&
         same_bits(s.offsetYmm, t.offsetYmm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ilvara;
  matrix::MatrixRequest r{"8d0c6a52-34f1-4b5e-9a77-0c1d2e3f4a5b", "3f2a9c1e-0b4d-4c6e-8a10-5d7e9f001122",
                          printer::base64_encode(data, size), matrix::sha256_hex(data, size)};
  auto payload = matrix::check_request(r);

  if (size >= 1 && size <= matrix::kMaxPackageBytes) {
    const auto reference = fuzz::reference_read(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool malformed = !payload.ok() && payload.error().message == matrix::msg::kBadStructure;
    // The one known difference: a number written with an exponent beyond a double's range (0e400)
    // is refused by the package reader and read as 0 by strtod under the second one.
    if (malformed != !reference && !(malformed && has_long_exponent(data, size))) std::abort();
    if (payload.ok() && !same_payload(*payload, *reference)) std::abort();
  }

  if (payload.ok()) {
    printer::FakePrintSystem ps;
    ps.printers = {{u"Zebra"}};
    matrix::render_and_spool(ps, *payload);
  }
  return 0;
}
