// Reading back with zxing-cpp, set up for what is read here: printed dots, one or no symbol, upright.
#include "page_check.h"

#include <ZXing/ReadBarcode.h>

#include <cstdint>
#include <vector>

namespace ilvara::matrix {
namespace {

// Dots are exact, with no grey to weigh: the plainest binarizer, no rotation, no rescaling.
std::optional<ReadCode> read(const std::vector<std::uint8_t>& lum, int width, int height) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix)
      .setTryHarder(false)
      .setTryRotate(false)
      .setTryDownscale(false)
      .setBinarizer(ZXing::Binarizer::BoolCast)
      .setMaxNumberOfSymbols(1);
  const ZXing::Result r = ZXing::ReadBarcode(ZXing::ImageView(lum.data(), width, height, ZXing::ImageFormat::Lum), hints);
  if (!r.isValid()) return std::nullopt;
  const ZXing::ByteArray& bytes = r.bytes();
  return ReadCode{r.symbologyIdentifier(), std::string(bytes.begin(), bytes.end())};
}

}  // namespace

std::optional<ReadCode> read_matrix(const Matrix& m) {
  constexpr int kDots = 3;  // per module: the reader wants at least 2
  const int side = static_cast<int>(m.width + 2 * kQuietZoneModules) * kDots;
  std::vector<std::uint8_t> lum(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
  for (std::uint32_t i = 0; i < m.height; ++i) {
    for (std::uint32_t j = 0; j < m.width; ++j) {
      if (m.modules[std::size_t{i} * m.width + j] != 1) continue;
      for (int r = 0; r < kDots; ++r) {
        const std::size_t row = (i + kQuietZoneModules) * kDots + static_cast<std::size_t>(r);
        std::uint8_t* at = lum.data() + row * static_cast<std::size_t>(side) + (j + kQuietZoneModules) * kDots;
        for (int c = 0; c < kDots; ++c) at[c] = 0;
      }
    }
  }
  return read(lum, side, side);
}

std::optional<ReadCode> read_page(const printer::PageDots& page) {
  if (page.width <= 0 || page.height <= 0 || page.bits.size() < page.stride * static_cast<std::size_t>(page.height)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> lum(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height));
  for (int y = 0; y < page.height; ++y) {
    const std::uint8_t* src = page.bits.data() + page.stride * static_cast<std::size_t>(y);
    std::uint8_t* dst = lum.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(page.width);
    for (int x = 0; x < page.width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
  }
  return read(lum, page.width, page.height);
}

}  // namespace ilvara::matrix
