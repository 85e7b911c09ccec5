// One KM duplicate page through the printer's driver: paper confirmed by the driver, every module
// a whole number of device dots, the image placed inside margins and printable area.
#pragma once

#include <cstdint>
#include <vector>

#include "failure.h"
#include "package.h"
#include "print_system.h"
#include "result.h"

namespace ilvara::matrix {

struct ModuleSize {
  int dx = 0;
  int dy = 0;
  bool operator==(const ModuleSize&) const = default;
};

// Whole dots per module, physically square, closest to 0.4 mm and at least 2 dots on both axes.
ModuleSize module_size(int dpi_x, int dpi_y);

// The eight device capabilities, in dots (resolutions in dpi).
struct DeviceGeometry {
  int dpiX = 0, dpiY = 0;
  int physW = 0, physH = 0;
  int offX = 0, offY = 0;
  int horz = 0, vert = 0;
};

struct Placement {
  ModuleSize module;
  int width = 0;   // W, dots
  int height = 0;  // H, dots
  int x = 0;       // top-left corner from the sheet's left edge
  int y = 0;       // and top edge
};

// Checks the geometry against the paper and fits the image of the matrix with its quiet zone.
Result<Placement, PrintFailure> place_matrix(const DeviceGeometry& g, const Settings& s, std::uint32_t modules);

// 1 bit per pixel, rows top-down, each padded to 4 bytes, leftmost pixel in the top bit; 1 is black.
struct Raster {
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> bits;
};
Raster build_raster(const Matrix& m, const Placement& p);

struct SpoolResult {
  std::uint32_t jobId = 0;
  int dpiX = 0, dpiY = 0;
  ModuleSize module;
};

// Driver settings, device context, geometry, raster and the job itself.
Result<SpoolResult, PrintFailure> render_and_spool(printer::PrintSystem& ps, const Payload& payload);

}  // namespace ilvara::matrix
