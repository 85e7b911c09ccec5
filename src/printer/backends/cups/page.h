// Page set-up: what a DEVMODE asks of the driver, resolved against its PPD, and the DEVMODE that
// reports the page back.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/cups/driver.h"

namespace ilvara::printer::cups {

// What a DEVMODE asks of the driver, resolved against the PPD: the page that will be printed.
struct Page {
  Resolution resolution;
  bool custom = false;
  std::string form;        // PPD page size name when not custom
  double width = 0;        // points
  double length = 0;
  std::int16_t tenths_w = 0, tenths_l = 0;  // as reported back in dmPaperWidth/Length
  double left = 0, bottom = 0, right = 0, top = 0;  // imageable area, points from the lower left
};

// The page for a DEVMODE (null: the driver's defaults); anything the driver cannot print is
// replaced by the queue's default paper.
Page resolve_page(const Driver& d, const std::byte* devmode);

// Writes the page as a DEVMODEW of the minimal size into `out`.
void write_devmode(std::byte* out, const std::string& device, const Page& p);

inline int to_dots(double points, int dpi) { return static_cast<int>(std::lround(points * dpi / 72.0)); }

}  // namespace ilvara::printer::cups
