// Device contexts: the GDI page as one CUPS raster page, composed dot for dot from the bitmaps sent
// to it and written in the driver's own pixel format.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/cups/connection.h"
#include "backends/cups/holds.h"
#include "backends/cups/page.h"
#include "print_system.h"

namespace ilvara::printer::cups {

struct Blit {
  int x = 0, y = 0;  // printable-area coordinates of the top-left pixel
  int width = 0, height = 0;
  std::size_t stride = 0;
  bool top_down = true;
  bool ink[2] = {false, true};  // whether colour-table entry 0 / 1 is printed
  std::vector<std::uint8_t> bits;
};

struct Dc {
  std::string name;
  std::shared_ptr<Driver> driver;
  Page page;
  int dpi_x = 0, dpi_y = 0;
  int phys_w = 0, phys_h = 0, off_x = 0, off_y = 0, horz = 0, vert = 0;

  Queue queue;
  Http http;  // held while the document is being sent
  int job = 0;
  bool document_open = false;
  cups_raster_t* raster = nullptr;
  bool page_open = false;
  std::vector<Blit> blits;
  PageDots written;  // the last page written, as the dots it puts on paper
  HoldMark hold;  // while the job is held

  ~Dc() {
    if (raster) cupsRasterClose(raster);
  }
};

// The raster stream's writer: into the document request on `ctx`, a Dc.
ssize_t raster_write(void* ctx, unsigned char* buffer, size_t bytes);

// Writes the page: the sheet's rows, with the bitmaps sent to it clipped to the printable area; the
// dots written are kept in `dc.written`.
bool write_page(Dc& dc);

}  // namespace ilvara::printer::cups
