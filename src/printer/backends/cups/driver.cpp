// The driver and its cache: the PPD fetched with a conditional GET, parsed once per change.
#include "backends/cups/driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "backends/cups/errors.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the PPD interface: see driver.h

namespace ilvara::printer::cups {
namespace {

std::optional<Resolution> parse_resolution(const char* text) {
  int x = 0, y = 0;
  char unit[8] = {};
  const int n = std::sscanf(text, "%dx%d%7s", &x, &y, unit);
  if (n == 3 && std::strcmp(unit, "dpi") == 0 && x > 0 && y > 0) return Resolution{text, x, y};
  if (std::sscanf(text, "%d%7s", &x, unit) == 2 && std::strcmp(unit, "dpi") == 0 && x > 0) {
    return Resolution{text, x, x};
  }
  return std::nullopt;
}

// Reads the queue's PPD from the server into memory (nothing, with `unchanged` set, when the
// server answers that it has not changed since `since`); a queue without one (a raw queue) has
// no driver to set up a page.
Ppd fetch_ppd(http_t* http, const Queue& queue, const std::string& since, bool& unchanged) {
  unchanged = false;
  const int fd = memfd_create("ilvara-ppd", MFD_CLOEXEC);
  if (fd < 0) return fail(win::kErrorNotEnoughMemory), nullptr;
  httpClearFields(http);
  if (!since.empty()) httpSetField(http, HTTP_FIELD_IF_MODIFIED_SINCE, since.c_str());
  const http_status_t status = cupsGetFd(http, (queue.resource + ".ppd").c_str(), fd);
  if (status == HTTP_STATUS_NOT_MODIFIED && !since.empty()) {
    ::close(fd);
    unchanged = true;
    return nullptr;
  }
  if (status != HTTP_STATUS_OK || lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    t_last_error = status == HTTP_STATUS_NOT_FOUND ? win::kErrorNotSupported : cups_error(http);
    return nullptr;
  }
  cups_file_t* file = cupsFileOpenFd(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    return fail(win::kErrorNotEnoughMemory), nullptr;
  }
  Ppd ppd(ppdOpen2(file));
  cupsFileClose(file);  // closes fd
  if (!ppd) t_last_error = win::kErrorNotSupported;
  return ppd;
}

std::shared_ptr<Driver> read_driver(Ppd ppd) {
  ppdMarkDefaults(ppd.get());

  auto driver = std::make_shared<Driver>();
  if (ppd_option_t* opt = ppdFindOption(ppd.get(), "Resolution")) {
    for (int i = 0; i < opt->num_choices; ++i) {
      if (auto r = parse_resolution(opt->choices[i].choice)) {
        if (std::strcmp(opt->choices[i].choice, opt->defchoice) == 0) driver->default_resolution = driver->resolutions.size();
        driver->resolutions.push_back(*r);
      }
    }
  } else if (ppd_attr_t* attr = ppdFindAttr(ppd.get(), "DefaultResolution", nullptr); attr && attr->value) {
    if (auto r = parse_resolution(attr->value)) driver->resolutions.push_back({"", r->x, r->y});
  }

  ppd_size_t* marked = ppdPageSize(ppd.get(), nullptr);
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& s = ppd->sizes[i];
    if (std::strcmp(s.name, "Custom") == 0 || s.width <= 0 || s.length <= 0) continue;
    if (marked && std::strcmp(s.name, marked->name) == 0) driver->default_form = driver->forms.size();
    driver->forms.push_back({s.name, s.width, s.length, s.left, s.bottom, s.right, s.top});
  }
  driver->custom = ppd->variable_sizes != 0;
  for (int i = 0; i < 2; ++i) {
    driver->custom_min[i] = ppd->custom_min[i];
    driver->custom_max[i] = ppd->custom_max[i];
  }
  for (int i = 0; i < 4; ++i) driver->custom_margins[i] = ppd->custom_margins[i];

  if (driver->resolutions.empty() || (driver->forms.empty() && !driver->custom)) {
    t_last_error = win::kErrorNotSupported;
    return nullptr;
  }
  driver->ppd = std::move(ppd);
  return driver;
}

// The drivers this process has read, by server and queue. A PPD runs to hundreds of kilobytes
// (every translation of every option) and takes milliseconds to parse; a later print asks the
// server only whether it changed since (a conditional GET) and reads it again when it did.
struct DriverCache {
  struct Entry {
    std::string last_modified;
    std::shared_ptr<Driver> driver;
  };
  std::mutex lock;
  std::map<std::string, Entry> entries;
};

DriverCache& driver_cache() {
  static DriverCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<Driver> load_driver(http_t* http, const Queue& queue) {
  const std::string key = std::string(cupsServer()) + ":" + std::to_string(ippPort()) + queue.resource;
  DriverCache& cache = driver_cache();
  DriverCache::Entry known;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) known = it->second;
  }
  bool unchanged = false;
  Ppd ppd = fetch_ppd(http, queue, known.last_modified, unchanged);
  if (unchanged) return known.driver;
  if (!ppd) return nullptr;
  // A date within a second of the answer's own may hide a second change in the same second: such
  // a PPD is not kept.
  const char* modified = httpGetField(http, HTTP_FIELD_LAST_MODIFIED);
  const char* answered = httpGetField(http, HTTP_FIELD_DATE);
  const bool settled = modified && *modified && answered && *answered &&
                       httpGetDateTime(answered) - httpGetDateTime(modified) >= 2;
  const std::string last_modified = settled ? modified : "";
  std::shared_ptr<Driver> driver = read_driver(std::move(ppd));
  std::lock_guard<std::mutex> hold(cache.lock);
  if (!driver || last_modified.empty()) {
    cache.entries.erase(key);
  } else {
    cache.entries[key] = {last_modified, driver};
  }
  return driver;
}

}  // namespace ilvara::printer::cups
