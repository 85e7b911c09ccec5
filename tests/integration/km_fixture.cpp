// Test helper for the KM print path, with real Data Matrix tools on both ends:
//
//   km_fixture encode HEX    the GS1 Data Matrix of the bytes HEX (libdmtx, GS as FNC1), printed as
//                            {"width","height","modules"} with the module rows from the top
//   km_fixture read FILE     decodes the Data Matrix in a PBM (P4) image (header comments allowed)
//                            with zxing-cpp, printed as
//                            {"valid","symbologyIdentifier","bytesHex"}
//   km_fixture raster FILE OUT
//                            the pages of a CUPS raster stream: their headers as JSON, the first
//                            page's dots as a PBM image in OUT (black: 1-bit or 8-bit black, white
//                            or gray below half, 8-bit RGB with every channel below half)
#include <cups/raster.h>
#include <dmtx.h>
#include <fcntl.h>
#include <unistd.h>

#include <ZXing/ReadBarcode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each byte gives two lower-case digits, high half first, so 0x1d becomes "1d"; no data gives an
// empty string.
std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Appends one byte per pair of digits, so "1d30" adds 0x1d and 0x30. An odd length is refused
// before anything is written, and empty input fails the last check because out is still empty.
// After a failure out can hold the pairs read so far, so the caller must drop it.
bool from_hex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
    out.push_back(static_cast<unsigned char>(v));
  }
  return !out.empty();
}

int encode(const std::string& hex) {
  std::vector<unsigned char> data;
  if (!from_hex(hex, data)) {
    std::cerr << "encode: bad hex\n";
    return 2;
  }
  DmtxEncode* enc = dmtxEncodeCreate();
  // A leading GS makes the symbol FNC1-led (GS1); every further GS becomes an FNC1 separator.
  dmtxEncodeSetProp(enc, DmtxPropFnc1, 29);
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
  // The modules are taken from the encoded message further down, not from a drawn image, so scale
  // and margin do not reach the JSON.
  dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
  dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
  if (dmtxEncodeDataMatrix(enc, static_cast<int>(data.size()), data.data()) != DmtxPass) {
    dmtxEncodeDestroy(&enc);
    std::cerr << "encode: libdmtx failed\n";
    return 1;
  }
  // With an automatic size the symbol is chosen during encoding, so its dimensions can be asked
  // for only now, through sizeIdx.
  const int rows = dmtxGetSymbolAttribute(DmtxSymAttribSymbolRows, enc->region.sizeIdx);
  const int cols = dmtxGetSymbolAttribute(DmtxSymAttribSymbolCols, enc->region.sizeIdx);
  std::ostringstream out;
  out << "{\"width\":" << cols << ",\"height\":" << rows << ",\"modules\":[";
  for (int top = 0; top < rows; ++top) {
    // In a symbol of 26 rows, top 0 reads row 25 and top 25 reads row 0.
    const int row = rows - 1 - top;  // libdmtx counts rows from the bottom
    for (int col = 0; col < cols; ++col) {
      const bool dark = dmtxSymbolModuleStatus(enc->message, enc->region.sizeIdx, row, col) & DmtxModuleOnRGB;
      // One flat array, row after row; the comma is left out just at the first module, where top
      // and col are both 0.
      out << (top || col ? "," : "") << (dark ? 1 : 0);
    }
  }
  out << "]}";
  dmtxEncodeDestroy(&enc);
  std::cout << out.str() << '\n';
  return 0;
}

// The next number of a PNM header, past white space and comments (Ghostscript writes one).
int header_number(std::istream& in) {
  // Loops because several comment lines can follow each other, with white space between them.
  for (;;) {
    in >> std::ws;
    if (in.peek() != '#') break;
    std::string comment;
    std::getline(in, comment);
  }
  // Stays 0 when no number can be read, which read() then turns down in its check of w and h.
  int v = 0;
  in >> v;
  return v;
}

int read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  const int w = header_number(in);
  const int h = header_number(in);
  // Takes exactly one byte, the separator after the height. Skipping all white space here would
  // also eat leading pixel bytes with such values, for example 0x20.
  in.get();
  if (!in || magic != "P4" || w <= 0 || h <= 0) {
    std::cerr << "read: not a P4 image\n";
    return 2;
  }
  // Rows are padded to whole bytes: a width of 26 gives 33 / 8 = 4 bytes, the last 6 bits unused.
  const std::size_t stride = (static_cast<std::size_t>(w) + 7) / 8;
  std::vector<unsigned char> packed(stride * static_cast<std::size_t>(h));
  in.read(reinterpret_cast<char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  if (!in) {
    std::cerr << "read: short image\n";
    return 2;
  }
  std::vector<unsigned char> lum(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The highest bit is the leftmost dot and 1 means black: x = 10 looks in byte 1 and shifts
      // right by 5.
      const bool black = (packed[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1;
      lum[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = black ? 0 : 255;
    }
  }
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
  hints.setTryRotate(true);
  // ImageView refers to the pixels without copying them, so lum has to outlive this call.
  const ZXing::Result result = ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints);
  const ZXing::ByteArray& bytes = result.bytes();
  // An image without a readable symbol still exits with 0, so the caller must look at "valid". The
  // content goes out as hex because it can hold control bytes such as GS.
  std::cout << "{\"valid\":" << (result.isValid() ? "true" : "false") << ",\"symbologyIdentifier\":\""
            << result.symbologyIdentifier() << "\",\"bytesHex\":\"" << to_hex(bytes.data(), bytes.size()) << "\"}\n";
  return 0;
}

int raster(const std::string& path, const std::string& out_path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::cerr << "raster: cannot open " << path << '\n';
    return 2;
  }
  cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  std::ostringstream json;
  json << "{\"pages\":[";
  int pages = 0;
  int status = 0;
  while (status == 0 && cupsRasterReadHeader2(ras, &h)) {
    json << (pages ? "," : "") << "{\"dpi\":[" << h.HWResolution[0] << "," << h.HWResolution[1] << "],\"width\":"
         << h.cupsWidth << ",\"height\":" << h.cupsHeight << ",\"bitsPerPixel\":" << h.cupsBitsPerPixel
         << ",\"colorSpace\":" << h.cupsColorSpace << ",\"pageSize\":[" << h.PageSize[0] << "," << h.PageSize[1]
         << "],\"copies\":" << h.NumCopies << "}";
    // Sized anew for each page, since the bytes per line come from that page's header.
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    std::ofstream out;
    const bool keep = pages == 0;
    const bool k1 = h.cupsBitsPerPixel == 1 && h.cupsColorSpace == CUPS_CSPACE_K;
    const bool gray8 = h.cupsBitsPerPixel == 8 &&
                       (h.cupsColorSpace == CUPS_CSPACE_K || h.cupsColorSpace == CUPS_CSPACE_W ||
                        h.cupsColorSpace == CUPS_CSPACE_SW);
    const bool rgb8 = h.cupsBitsPerPixel == 24 &&
                      (h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB);
    // The pixel form matters for the first page alone; later pages are listed whatever their form,
    // as their dots are not converted.
    if (keep) {
      if (!k1 && !gray8 && !rgb8) {
        std::cerr << "raster: unsupported pixel form\n";
        status = 1;
        break;
      }
      out.open(out_path, std::ios::binary);
      out << "P4\n" << h.cupsWidth << " " << h.cupsHeight << "\n";
    }
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      // This break leaves just the row loop; the non-zero status is what stops the page loop.
      if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        std::cerr << "raster: short page\n";
        status = 1;
        break;
      }
      // Rows of later pages are still read, because the next header comes after them in the
      // stream.
      if (!keep) continue;
      std::vector<unsigned char> bits((h.cupsWidth + 7) / 8);
      for (unsigned x = 0; x < h.cupsWidth; ++x) {
        bool black = false;
        if (k1) {
          black = (line[x / 8] >> (7 - x % 8)) & 1;
        } else if (gray8) {
          // K measures ink, so high values are dark; W and SW measure light, so low values are. A
          // byte of 200 is black in K and white in W.
          black = h.cupsColorSpace == CUPS_CSPACE_K ? line[x] >= 128 : line[x] < 128;
        } else {
          black = line[3 * x] < 128 && line[3 * x + 1] < 128 && line[3 * x + 2] < 128;
        }
        // The bits start as 0, which is white, so only black dots are set and the padding stays
        // white. For x = 10 this sets 0x20 in byte 1.
        if (black) bits[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
      }
      out.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    }
    ++pages;
  }
  json << "]}";
  // Closing the raster stream does not close the descriptor, hence the separate close().
  cupsRasterClose(ras);
  close(fd);
  if (status == 0) std::cout << json.str() << '\n';
  return status;
}

}  // namespace

// The argument count is checked along with the command word. A wrong call returns 64, apart from
// the 1 and 2 that the commands use for their failures.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "encode") return encode(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "read") return read(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "raster") return raster(argv[2], argv[3]);
  std::cerr << "usage: km_fixture encode HEX | read FILE.pbm | raster FILE OUT.pbm\n";
  return 64;
}
