// A queue's driver as its PPD describes it: resolutions, paper forms, the custom page range and
// margins, and the PPD itself for the raster page header. Parsed drivers are kept for the process.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backends/cups/queue.h"

namespace ilvara::printer::cups {

// The PPD interface is marked deprecated, yet it is the only client-side view of a driver's
// raster header, paper forms and custom page range, which the dot-exact page needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct PpdClose {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};
#pragma GCC diagnostic pop
using Ppd = std::unique_ptr<ppd_file_t, PpdClose>;

struct Resolution {
  std::string choice;  // empty when the PPD has no Resolution option
  int x = 0, y = 0;
};

struct Form {
  std::string name;
  double width = 0, length = 0;                   // points
  double left = 0, bottom = 0, right = 0, top = 0;  // imageable area, points from the lower left
};

struct Driver {
  std::mutex marking;  // page headers mark options on the PPD: one at a time
  Ppd ppd;
  std::vector<Resolution> resolutions;
  std::size_t default_resolution = 0;
  std::vector<Form> forms;
  std::size_t default_form = 0;
  bool custom = false;
  double custom_min[2] = {0, 0}, custom_max[2] = {0, 0};
  double custom_margins[4] = {0, 0, 0, 0};  // left, bottom, right, top
};

// The queue's driver: the one this process read, if the server's PPD has not changed since, else
// read again (none, with the last error set, for a queue without a usable PPD).
std::shared_ptr<Driver> load_driver(http_t* http, const Queue& queue);

}  // namespace ilvara::printer::cups
