#include "backends/cups.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <sys/mman.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devmode.h"
#include "text.h"

// The PPD interface is marked deprecated, yet it is the only client-side view of a driver's
// raster header, paper forms and custom page range, which the dot-exact page needs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace ilvara::printer {
namespace {

namespace dm = devmode;

// Windows error codes reported for CUPS failures.
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorPrintQueueFull = 61;
constexpr std::uint32_t kErrorPrintCancelled = 63;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorInvalidLevel = 124;
constexpr std::uint32_t kErrorInternal = 1359;
constexpr std::uint32_t kErrorTimeout = 1460;
constexpr std::uint32_t kErrorInvalidDatatype = 1804;
constexpr std::uint32_t kErrorPrinterDeleted = 1905;
constexpr std::uint32_t kErrorInvalidPrinterState = 1906;
constexpr std::uint32_t kErrorSplNoStartDoc = 3003;
constexpr int kSpError = -1;
constexpr std::uint32_t kPrinterAttributeLocal = 0x40;

thread_local std::uint32_t t_last_error = 0;

bool fail(std::uint32_t code) {
  t_last_error = code;
  return false;
}

bool connection_errno(int e) {
  return e == ECONNREFUSED || e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == EHOSTUNREACH ||
         e == ENETUNREACH || e == ENOENT || e == ETIMEDOUT || e == ECONNABORTED;
}

// The Windows code for the calling thread's last CUPS error; `http` (if any) tells a lost connection.
std::uint32_t cups_error(http_t* http = nullptr) {
  if (http != nullptr && connection_errno(httpError(http))) return win::kRpcServerUnavailable;
  switch (cupsLastError()) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return win::kRpcServerUnavailable;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return win::kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_GONE:
      return kErrorPrinterDeleted;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrorAccessDenied;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
      return kErrorInvalidPrinterState;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return kErrorInvalidDatatype;
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
    case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
      return kErrorPrintQueueFull;
    case IPP_STATUS_ERROR_JOB_CANCELED:
      return kErrorPrintCancelled;
    case IPP_STATUS_ERROR_TIMEOUT:
      return kErrorTimeout;
    case IPP_STATUS_ERROR_INTERNAL:
      // libcups reports a refused or dropped connection this way, with errno set.
      return connection_errno(errno) ? win::kRpcServerUnavailable : kErrorInternal;
    default:
      return kErrorGenFailure;
  }
}

bool ipp_ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
struct DestFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
struct PpdClose {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Dest = std::unique_ptr<cups_dest_t, DestFree>;
using Ppd = std::unique_ptr<ppd_file_t, PpdClose>;

// Print calls run on worker threads with no terminal: a server that wants a password is refused
// (access denied) rather than prompting for one on standard input.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// The configured server, as connections to it are told apart.
std::string server_key() {
  return std::string(cupsServer()) + ":" + std::to_string(ippPort()) + ":" + std::to_string(cupsEncryption());
}

// Connections to the server between requests, for the whole process: one print after another
// goes on the connection the last one left. A connection is lent to one call at a time.
struct Idle {
  std::string server;
  Http http;
  std::chrono::steady_clock::time_point since;
};
std::mutex g_idle_lock;
std::vector<Idle> g_idle;
constexpr std::size_t kMaxIdle = 4;
constexpr auto kMaxIdleTime = std::chrono::seconds(10);

// A connection to the configured server: a kept one that is still good, else a new one.
Http take_connection() {
  cupsSetPasswordCB2(no_password, nullptr);  // per thread in libcups
  const std::string server = server_key();
  for (;;) {
    Idle idle;
    {
      std::lock_guard<std::mutex> hold(g_idle_lock);
      auto it = std::find_if(g_idle.rbegin(), g_idle.rend(), [&](const Idle& i) { return i.server == server; });
      if (it == g_idle.rend()) break;
      idle = std::move(*it);
      g_idle.erase(std::next(it).base());
    }
    // One the server has closed meanwhile reads as ready (its end); one kept long is not trusted.
    if (std::chrono::steady_clock::now() - idle.since < kMaxIdleTime && !httpWait(idle.http.get(), 0)) {
      return std::move(idle.http);
    }
  }
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  if (!http) t_last_error = win::kRpcServerUnavailable;
  return http;
}

// Keeps a connection for the next request; one that failed is closed instead.
void give_connection(Http http) {
  if (!http || httpError(http.get()) != 0) return;
  std::lock_guard<std::mutex> hold(g_idle_lock);
  if (g_idle.size() >= kMaxIdle) g_idle.erase(g_idle.begin());
  g_idle.push_back({server_key(), std::move(http), std::chrono::steady_clock::now()});
}

std::optional<std::string> to_utf8(const char16_t* name) {
  if (name == nullptr) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(name));
}

// Where a queue's requests go: its printer-uri and the resource of that URI on the server, both as
// the server itself names them (so a name with unusual characters arrives encoded as it expects).
struct Queue {
  std::string uri;
  std::string resource;
};

// A queue by its exact name (CUPS matches names without regard to case; Windows names do not),
// asking the server for the two attributes needed rather than everything a destination carries.
std::optional<Queue> find_queue(http_t* http, const std::string& name) {
  char asked[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, asked, sizeof asked, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                       name.c_str()) < HTTP_URI_STATUS_OK) {
    return fail(win::kErrorInvalidPrinterName), std::nullopt;
  }
  static const char* const kWanted[] = {"printer-name", "printer-uri-supported"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, asked);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (response == nullptr || !ipp_ok(cupsLastError())) {
    ippDelete(response);
    return fail(cups_error(http)), std::nullopt;
  }
  const char* found = ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
  const char* uri = ippGetString(ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI), 0, nullptr);
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  std::optional<Queue> queue;
  if (found == nullptr || name != found) {
    t_last_error = win::kErrorInvalidPrinterName;
  } else if (uri == nullptr || httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user,
                                               host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    t_last_error = kErrorGenFailure;
  } else {
    queue = Queue{uri, resource};
  }
  ippDelete(response);
  return queue;
}

// The names of the server's queues: one CUPS-Get-Printers request asking for the names alone
// (a full destination list transfers every attribute of every queue, and the list is asked for
// twice per enumeration, as the spooler is).
std::optional<std::vector<std::u16string>> list_queues(http_t* http) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  ipp_t* response = cupsDoRequest(http, request, "/");
  const ipp_status_t status = cupsLastError();
  std::vector<std::u16string> names;
  if (response != nullptr) {
    for (ipp_attribute_t* a = ippFindAttribute(response, "printer-name", IPP_TAG_NAME); a != nullptr;
         a = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
      if (const char* name = ippGetString(a, 0, nullptr)) names.push_back(utf8_to_utf16(name));
    }
    ippDelete(response);
  }
  // An empty server answers "not found"; anything else without an answer is a failure.
  if (!ipp_ok(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    t_last_error = cups_error(http);
    return std::nullopt;
  }
  return names;
}

// The user's default queue (LPDEST/PRINTER, lpoptions, then the server's default), or none.
std::optional<std::u16string> default_queue(http_t* http) {
  Dest dest(cupsGetNamedDest(http, nullptr, nullptr));
  if (!dest) {
    t_last_error = win::kErrorFileNotFound;
    return std::nullopt;
  }
  return utf8_to_utf16(dest->name);
}

// --- the queue's driver, from its PPD ---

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
  if (fd < 0) return fail(kErrorNotEnoughMemory), nullptr;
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
    t_last_error = status == HTTP_STATUS_NOT_FOUND ? kErrorNotSupported : cups_error(http);
    return nullptr;
  }
  cups_file_t* file = cupsFileOpenFd(fd, "r");
  if (file == nullptr) {
    ::close(fd);
    return fail(kErrorNotEnoughMemory), nullptr;
  }
  Ppd ppd(ppdOpen2(file));
  cupsFileClose(file);  // closes fd
  if (!ppd) t_last_error = kErrorNotSupported;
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
    t_last_error = kErrorNotSupported;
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

std::int16_t tenths_of_mm(double points) { return static_cast<std::int16_t>(std::lround(points * 254.0 / 72.0)); }

Page page_of_form(const Form& f, const Resolution& r) {
  return {r, false, f.name, f.width, f.length, tenths_of_mm(f.width), tenths_of_mm(f.length), f.left, f.bottom,
          f.right, f.top};
}

Page resolve_page(const Driver& d, const std::byte* devmode) {
  Resolution res = d.resolutions[d.default_resolution];
  if (devmode == nullptr) {
    if (!d.forms.empty()) return page_of_form(d.forms[d.default_form], res);
  }
  std::uint32_t fields = devmode ? dm::fields(devmode) : 0;
  if (fields & 0x400) {  // DM_PRINTQUALITY
    const int x = dm::get<std::int16_t>(devmode, dm::kPrintQuality);
    const int y = (fields & 0x2000) ? dm::get<std::int16_t>(devmode, dm::kYResolution) : x;  // DM_YRESOLUTION
    for (const Resolution& r : d.resolutions) {
      if (r.x == x && r.y == y) res = r;
    }
  }
  if (devmode && (fields & dm::kDmPaperWidth) && (fields & dm::kDmPaperLength)) {
    const int tw = dm::paper_width(devmode), tl = dm::paper_length(devmode);
    const double w = tw * 72.0 / 254.0, l = tl * 72.0 / 254.0;
    if (tw > 0 && tl > 0) {
      constexpr double kSlack = 0.01;
      if (d.custom && w >= d.custom_min[0] - kSlack && w <= d.custom_max[0] + kSlack && l >= d.custom_min[1] - kSlack &&
          l <= d.custom_max[1] + kSlack) {
        const double* m = d.custom_margins;
        return {res, true, "", w, l, static_cast<std::int16_t>(tw), static_cast<std::int16_t>(tl), m[0], m[1],
                w - m[2], l - m[3]};
      }
      // A form of that size (PPD sizes are whole points): the numbers asked for are confirmed.
      for (const Form& f : d.forms) {
        if (std::fabs(f.width - w) <= 0.5 && std::fabs(f.length - l) <= 0.5) {
          Page p = page_of_form(f, res);
          p.tenths_w = static_cast<std::int16_t>(tw);
          p.tenths_l = static_cast<std::int16_t>(tl);
          return p;
        }
      }
    }
  }
  if (devmode && (fields & dm::kDmFormName)) {
    char16_t units[32] = {};
    std::memcpy(units, devmode + dm::kFormName, sizeof units);
    std::u16string_view v(units, 32);
    v = v.substr(0, v.find(u'\0'));
    const std::string name = utf16_to_utf8(v);
    for (const Form& f : d.forms) {
      if (f.name == name) return page_of_form(f, res);
    }
  }
  // Anything else is replaced by the queue's default paper.
  if (!d.forms.empty()) return page_of_form(d.forms[d.default_form], res);
  const double w = d.custom_min[0], l = d.custom_min[1];
  const double* m = d.custom_margins;
  return {res, true, "", w, l, tenths_of_mm(w), tenths_of_mm(l), m[0], m[1], w - m[2], l - m[3]};
}

void write_devmode(std::byte* out, const std::string& device, const Page& p) {
  std::memset(out, 0, dm::kMinSize);
  std::u16string name = utf8_to_utf16(device).substr(0, 31);
  std::memcpy(out, name.data(), name.size() * 2);  // dmDeviceName
  dm::set<std::uint16_t>(out, 64, 0x0401);          // dmSpecVersion
  dm::set<std::uint16_t>(out, dm::kSize, dm::kMinSize);
  dm::set<std::uint16_t>(out, dm::kDriverExtra, 0);
  std::uint32_t fields = dm::kDmOrientation | dm::kDmPaperSize | dm::kDmPaperLength | dm::kDmPaperWidth |
                         dm::kDmScale | dm::kDmCopies | dm::kDmColor | dm::kDmDuplex | dm::kDmNup | 0x400 | 0x2000;
  dm::set<std::int16_t>(out, dm::kOrientation, 1);
  dm::set<std::int16_t>(out, dm::kPaperSize, p.custom ? 0 : 256);  // DMPAPER_USER for a driver form
  dm::set<std::int16_t>(out, dm::kPaperLength, p.tenths_l);
  dm::set<std::int16_t>(out, dm::kPaperWidth, p.tenths_w);
  dm::set<std::int16_t>(out, dm::kScale, 100);
  dm::set<std::int16_t>(out, dm::kCopies, 1);
  dm::set<std::int16_t>(out, dm::kPrintQuality, static_cast<std::int16_t>(p.resolution.x));
  dm::set<std::int16_t>(out, dm::kColor, 1);
  dm::set<std::int16_t>(out, dm::kDuplex, 1);
  dm::set<std::int16_t>(out, dm::kYResolution, static_cast<std::int16_t>(p.resolution.y));
  if (!p.custom) {
    fields |= dm::kDmFormName;
    std::u16string form = utf8_to_utf16(p.form).substr(0, 31);
    std::memcpy(out + dm::kFormName, form.data(), form.size() * 2);
  }
  dm::set<std::uint32_t>(out, dm::kFields, fields);
  dm::set<std::uint32_t>(out, dm::kNup, 2);  // DMNUP_ONEUP
}

}  // namespace

// What one print system keeps between calls: each queue's address and driver, and the answers of
// size queries. A print call asks for the queue list, the default, the queue, its driver twice and
// a job: over one kept connection and one read of the PPD instead of a fresh connection (and a
// fresh PPD) for each.
struct CupsShared {
  // An answer that a size query read, kept for the call that fills the caller's buffer right after
  // it: the two calls describe one state of the server, and ask it once.
  template <class T>
  struct Kept {
    std::optional<T> value;
    std::chrono::steady_clock::time_point at;
  };

  std::mutex lock;
  std::map<std::string, Queue> queues;
  std::map<std::string, std::shared_ptr<Driver>> drivers;
  Kept<std::vector<std::u16string>> queue_names;
  Kept<std::u16string> default_name;

  template <class T>
  void keep(Kept<T>& kept, const T& value) {
    std::lock_guard<std::mutex> hold(lock);
    kept.value = value;
    kept.at = std::chrono::steady_clock::now();
  }

  // The kept answer, once, if it is fresh; anything older is asked for again.
  template <class T>
  std::optional<T> take_kept(Kept<T>& kept) {
    std::lock_guard<std::mutex> hold(lock);
    std::optional<T> value = std::move(kept.value);
    kept.value.reset();
    if (value && std::chrono::steady_clock::now() - kept.at > std::chrono::seconds(1)) value.reset();
    return value;
  }


  // The queue's address, asked of the server the first time (which also checks the exact name).
  std::optional<Queue> queue(http_t* http, const std::string& name) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (auto it = queues.find(name); it != queues.end()) return it->second;
    }
    std::optional<Queue> q = find_queue(http, name);
    if (!q) return std::nullopt;
    std::lock_guard<std::mutex> hold(lock);
    return queues.emplace(name, *q).first->second;
  }

  std::shared_ptr<Driver> driver(http_t* http, const std::string& name) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (auto it = drivers.find(name); it != drivers.end()) return it->second;
    }
    const std::optional<Queue> q = queue(http, name);
    if (!q) return nullptr;
    std::shared_ptr<Driver> d = load_driver(http, *q);
    if (!d) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    return drivers.emplace(name, std::move(d)).first->second;
  }
};

namespace {

// A connection borrowed for the length of one call.
class Lease {
 public:
  Lease() : http_(take_connection()) {}
  ~Lease() { give_connection(std::move(http_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  explicit operator bool() const { return static_cast<bool>(http_); }
  http_t* get() const { return http_.get(); }

 private:
  Http http_;
};

// --- spooler handles ---

struct Printer {
  std::string name;
  Queue queue;
  Http http;  // held while a document is being sent
  std::shared_ptr<Driver> driver;
  int job = 0;
  bool document_open = false;  // a Send-Document request is in progress on `http`
  bool job_done = false;
};

Printer* printer_of(PrinterHandle h) { return reinterpret_cast<Printer*>(h); }

ipp_t* job_request(ipp_op_t op, const Queue& queue, int job) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue.uri.c_str());
  if (job > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Cancels a job whose document was not finished. A request still in progress is dropped with its
// connection first, since the connection cannot carry another request until it ends.
bool cancel_job(const Queue& queue, Http& http, int job, bool document_open) {
  if (document_open) http.reset();
  Lease lease;
  if (!lease) return false;
  ippDelete(cupsDoRequest(lease.get(), job_request(IPP_OP_CANCEL_JOB, queue, job), queue.resource.c_str()));
  const ipp_status_t status = cupsLastError();
  // A job that already ended cannot be cancelled, and needs not be.
  if (ipp_ok(status) || status == IPP_STATUS_ERROR_NOT_POSSIBLE) return true;
  return fail(cups_error(lease.get()));
}

// Creates a job and starts its one document on `http`; the job id, or 0 with the last error set.
int create_job(http_t* http, const Queue& queue, const char* title, const char* format,
               int num_options, cups_option_t* options, bool& document_open) {
  ipp_t* request = job_request(IPP_OP_CREATE_JOB, queue, 0);
  if (*title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
  cupsEncodeOptions2(request, num_options, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, num_options, options, IPP_TAG_JOB);
  ipp_t* response = cupsDoRequest(http, request, queue.resource.c_str());
  int job = 0;
  if (ipp_ok(cupsLastError())) {
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
  }
  ippDelete(response);
  if (job <= 0) return fail(cups_error(http)), 0;

  request = job_request(IPP_OP_SEND_DOCUMENT, queue, job);
  if (*title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, title);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  const http_status_t status = cupsSendRequest(http, request, queue.resource.c_str(), CUPS_LENGTH_VARIABLE);
  ippDelete(request);
  if (status != HTTP_STATUS_CONTINUE) {
    const std::uint32_t code = cups_error(http);
    Http none;
    cancel_job(queue, none, job, false);
    return fail(code), 0;
  }
  document_open = true;
  return job;
}

// Ends the document sent on `http` and reads the server's answer to it.
bool finish_document(http_t* http, const Queue& queue) {
  ippDelete(cupsGetResponse(http, queue.resource.c_str()));
  return ipp_ok(cupsLastError()) || fail(cups_error(http));
}

// --- device contexts ---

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

  ~Dc() {
    if (raster) cupsRasterClose(raster);
  }
};

Dc* dc_of(DeviceContext h) { return reinterpret_cast<Dc*>(h); }

ssize_t raster_write(void* ctx, unsigned char* buffer, size_t bytes) {
  auto* dc = static_cast<Dc*>(ctx);
  if (cupsWriteRequestData(dc->http.get(), reinterpret_cast<const char*>(buffer), bytes) != HTTP_STATUS_CONTINUE) {
    return -1;
  }
  return static_cast<ssize_t>(bytes);
}

int to_dots(double points, int dpi) { return static_cast<int>(std::lround(points * dpi / 72.0)); }

// How a white and a black dot are written in the driver's colour space: gray or black at 1 or 8
// bits, RGB or CMYK at 8 bits, chunky. The page is sent in the driver's own form where it is one
// of these, else as 1-bit black.
struct PixelFormat {
  unsigned channels = 1;
  std::array<unsigned char, 4> white{}, black{};
};

std::optional<PixelFormat> pixel_format(const cups_page_header2_t& h) {
  const unsigned bits = h.cupsBitsPerColor;
  const unsigned char full = bits == 1 ? 1 : 255;
  if (bits != 1 && bits != 8) return std::nullopt;
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_K:
      return PixelFormat{1, {0}, {full}};
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      return PixelFormat{1, {full}, {0}};
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      if (bits != 8) return std::nullopt;
      return PixelFormat{3, {255, 255, 255}, {0, 0, 0}};
    case CUPS_CSPACE_CMYK:
      if (bits != 8) return std::nullopt;
      return PixelFormat{4, {0, 0, 0, 0}, {0, 0, 0, 255}};
    default:
      return std::nullopt;
  }
}

// The page header as the driver's PPD describes it, with the sheet this page was set up for.
bool page_header(Dc& dc, cups_page_header2_t& h) {
  std::lock_guard<std::mutex> hold(dc.driver->marking);
  ppd_file_t* ppd = dc.driver->ppd.get();
  ppdMarkDefaults(ppd);
  if (!dc.page.resolution.choice.empty()) ppdMarkOption(ppd, "Resolution", dc.page.resolution.choice.c_str());
  if (!dc.page.custom) ppdMarkOption(ppd, "PageSize", dc.page.form.c_str());
  std::memset(&h, 0, sizeof h);
  if (cupsRasterInterpretPPD(&h, ppd, 0, nullptr, nullptr) != 0) return false;
  h.HWResolution[0] = static_cast<unsigned>(dc.dpi_x);
  h.HWResolution[1] = static_cast<unsigned>(dc.dpi_y);
  h.PageSize[0] = static_cast<unsigned>(std::lround(dc.page.width));
  h.PageSize[1] = static_cast<unsigned>(std::lround(dc.page.length));
  h.cupsPageSize[0] = static_cast<float>(dc.page.width);
  h.cupsPageSize[1] = static_cast<float>(dc.page.length);
  h.ImagingBoundingBox[0] = static_cast<unsigned>(std::lround(dc.page.left));
  h.ImagingBoundingBox[1] = static_cast<unsigned>(std::lround(dc.page.bottom));
  h.ImagingBoundingBox[2] = static_cast<unsigned>(std::lround(dc.page.right));
  h.ImagingBoundingBox[3] = static_cast<unsigned>(std::lround(dc.page.top));
  h.cupsImagingBBox[0] = static_cast<float>(dc.page.left);
  h.cupsImagingBBox[1] = static_cast<float>(dc.page.bottom);
  h.cupsImagingBBox[2] = static_cast<float>(dc.page.right);
  h.cupsImagingBBox[3] = static_cast<float>(dc.page.top);
  h.Margins[0] = static_cast<unsigned>(std::lround(dc.page.left));
  h.Margins[1] = static_cast<unsigned>(std::lround(dc.page.bottom));
  if (dc.page.custom) {
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "Custom.%.2fx%.2f", dc.page.width, dc.page.length);
  }
  h.NumCopies = 1;
  h.Orientation = CUPS_ORIENT_0;
  h.cupsWidth = static_cast<unsigned>(dc.phys_w);
  h.cupsHeight = static_cast<unsigned>(dc.phys_h);
  if (!pixel_format(h)) {
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsBitsPerColor = 1;
  }
  const PixelFormat f = *pixel_format(h);
  h.cupsBitsPerPixel = h.cupsBitsPerColor * f.channels;
  h.cupsNumColors = f.channels;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
  return true;
}

// Writes the page: the sheet's rows, with the bitmaps sent to it clipped to the printable area.
bool write_page(Dc& dc) {
  cups_page_header2_t h;
  if (!page_header(dc, h)) return fail(kErrorInternal);
  if (!cupsRasterWriteHeader2(dc.raster, &h)) return fail(cups_error(dc.http.get()));

  const int w = dc.phys_w;
  const int clip_left = dc.off_x, clip_right = dc.off_x + dc.horz;
  const int clip_top = dc.off_y, clip_bottom = dc.off_y + dc.vert;
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(w));
  std::vector<unsigned char> line(h.cupsBytesPerLine);
  const PixelFormat f = *pixel_format(h);
  for (int row = 0; row < dc.phys_h; ++row) {
    std::fill(ink.begin(), ink.end(), 0);
    if (row >= clip_top && row < clip_bottom) {
      for (const Blit& b : dc.blits) {
        const int r = row - (dc.off_y + b.y);
        if (r < 0 || r >= b.height) continue;
        const std::uint8_t* src = b.bits.data() + b.stride * static_cast<std::size_t>(b.top_down ? r : b.height - 1 - r);
        for (int c = 0; c < b.width; ++c) {
          const int col = dc.off_x + b.x + c;
          if (col < clip_left || col >= clip_right) continue;
          const bool one = (src[c >> 3] >> (7 - (c & 7))) & 1;
          ink[static_cast<std::size_t>(col)] = b.ink[one ? 1 : 0];
        }
      }
    }
    if (h.cupsBitsPerPixel == 1) {
      std::fill(line.begin(), line.end(), f.white[0] ? 0xFF : 0x00);
      for (int col = 0; col < w; ++col) {
        if (!ink[static_cast<std::size_t>(col)]) continue;
        const auto mask = static_cast<unsigned char>(0x80u >> (col & 7));
        unsigned char& byte = line[static_cast<std::size_t>(col >> 3)];
        byte = f.black[0] ? (byte | mask) : (byte & static_cast<unsigned char>(~mask));
      }
    } else {
      for (int col = 0; col < w; ++col) {
        const auto& dot = ink[static_cast<std::size_t>(col)] ? f.black : f.white;
        std::memcpy(line.data() + static_cast<std::size_t>(col) * f.channels, dot.data(), f.channels);
      }
    }
    if (cupsRasterWritePixels(dc.raster, line.data(), static_cast<unsigned>(line.size())) != line.size()) {
      return fail(cups_error(dc.http.get()));
    }
  }
  return true;
}

bool abort_dc_job(Dc& dc) {
  if (dc.raster) {
    cupsRasterClose(dc.raster);
    dc.raster = nullptr;
  }
  const bool cancelled = dc.job <= 0 || cancel_job(dc.queue, dc.http, dc.job, dc.document_open);
  dc.job = 0;
  dc.document_open = false;
  dc.page_open = false;
  dc.blits.clear();
  return cancelled;
}

}  // namespace

CupsPrintSystem::CupsPrintSystem() : shared_(std::make_shared<CupsShared>()) {}
CupsPrintSystem::~CupsPrintSystem() = default;

std::uint32_t CupsPrintSystem::last_error() { return t_last_error; }

bool CupsPrintSystem::enum_printers(std::uint32_t, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                                    std::uint32_t* needed, std::uint32_t* returned) {
  if (needed == nullptr || returned == nullptr) return fail(kErrorInvalidParameter);
  *returned = 0;
  if (level != 4) return fail(kErrorInvalidLevel);
  std::optional<std::vector<std::u16string>> queues = shared_->take_kept(shared_->queue_names);
  if (!queues) {
    Lease http;
    if (!http) return false;
    queues = list_queues(http.get());
    if (!queues) return false;
  }
  const std::size_t n = queues->size();
  std::size_t total = n * sizeof(PrinterInfo4);
  for (const auto& name : *queues) total += (name.size() + 1) * sizeof(char16_t);
  if (total > UINT32_MAX) return fail(kErrorNotEnoughMemory);
  *needed = static_cast<std::uint32_t>(total);
  if (n == 0) return true;
  if (buffer == nullptr || size < total) {
    shared_->keep(shared_->queue_names, *queues);
    return fail(win::kErrorInsufficientBuffer);
  }

  auto* strings = reinterpret_cast<char16_t*>(buffer + n * sizeof(PrinterInfo4));
  for (std::size_t i = 0; i < n; ++i) {
    const std::u16string& name = (*queues)[i];
    std::memcpy(strings, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    const PrinterInfo4 record{strings, nullptr, kPrinterAttributeLocal};
    std::memcpy(buffer + i * sizeof(PrinterInfo4), &record, sizeof record);
    strings += name.size() + 1;
  }
  *returned = static_cast<std::uint32_t>(n);
  return true;
}

bool CupsPrintSystem::get_default_printer(char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) return fail(kErrorInvalidParameter);
  std::optional<std::u16string> name = shared_->take_kept(shared_->default_name);
  if (!name) {
    Lease http;
    if (!http) return false;
    name = default_queue(http.get());
  }
  if (!name) return false;
  const auto units = static_cast<std::uint32_t>(name->size() + 1);
  if (buffer == nullptr || *size < units) {
    shared_->keep(shared_->default_name, *name);
    *size = units;
    return fail(win::kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, name->c_str(), units * sizeof(char16_t));
  *size = units;
  return true;
}

bool CupsPrintSystem::open_printer(const char16_t* name, PrinterHandle* handle) {
  if (handle == nullptr) return fail(kErrorInvalidParameter);
  const std::optional<std::string> utf8 = to_utf8(name);
  if (!utf8 || utf8->empty()) return fail(win::kErrorInvalidPrinterName);
  auto p = std::make_unique<Printer>();
  p->name = *utf8;
  Lease http;
  if (!http) return false;
  std::optional<Queue> queue = shared_->queue(http.get(), p->name);
  if (!queue) return false;
  p->queue = std::move(*queue);
  *handle = reinterpret_cast<PrinterHandle>(p.release());
  return true;
}

std::uint32_t CupsPrintSystem::start_doc_printer(PrinterHandle h, const DocInfo1& info) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle), 0;
  if (p->job > 0) return fail(kErrorInvalidPrinterState), 0;
  const std::optional<std::string> type = to_utf8(info.pDatatype);
  if (!type || strcasecmp(type->c_str(), "RAW") != 0) return fail(kErrorInvalidDatatype), 0;
  const std::string title = to_utf8(info.pDocName).value_or("");
  p->http = take_connection();
  if (!p->http) return 0;
  const int job = create_job(p->http.get(), p->queue, title.c_str(), CUPS_FORMAT_RAW, 0, nullptr,
                             p->document_open);
  if (job <= 0) {
    p->http.reset();
    return 0;
  }
  p->job = job;
  p->job_done = false;
  return static_cast<std::uint32_t>(job);
}

bool CupsPrintSystem::start_page_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle);
  return p->document_open || fail(kErrorSplNoStartDoc);
}

bool CupsPrintSystem::write_printer(PrinterHandle h, const void* data, std::uint32_t size, std::uint32_t* written) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle);
  if (written == nullptr || (data == nullptr && size > 0)) return fail(kErrorInvalidParameter);
  *written = 0;
  if (!p->document_open) return fail(kErrorSplNoStartDoc);
  if (size == 0) return true;
  if (cupsWriteRequestData(p->http.get(), static_cast<const char*>(data), size) != HTTP_STATUS_CONTINUE) {
    return fail(cups_error(p->http.get()));
  }
  *written = size;
  return true;
}

bool CupsPrintSystem::end_page_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle);
  return p->document_open || fail(kErrorSplNoStartDoc);
}

bool CupsPrintSystem::end_doc_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle);
  if (!p->document_open) return fail(kErrorSplNoStartDoc);
  p->document_open = false;
  const bool finished = finish_document(p->http.get(), p->queue);
  give_connection(std::move(p->http));
  if (!finished) return false;
  p->job_done = true;
  return true;
}

bool CupsPrintSystem::abort_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle);
  if (p->job <= 0) return fail(kErrorSplNoStartDoc);
  const bool ok = cancel_job(p->queue, p->http, p->job, p->document_open);
  p->document_open = false;
  p->job = 0;
  return ok;
}

bool CupsPrintSystem::close_printer(PrinterHandle h) {
  std::unique_ptr<Printer> p(printer_of(h));
  if (!p) return fail(kErrorInvalidHandle);
  // A document left unfinished would hold its job in the queue forever.
  if (p->job > 0 && !p->job_done) cancel_job(p->queue, p->http, p->job, p->document_open);
  if (!p->document_open) give_connection(std::move(p->http));
  return true;
}

std::int32_t CupsPrintSystem::document_properties(PrinterHandle h, const char16_t*, std::byte* out,
                                                  const std::byte* in, std::uint32_t mode) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(kErrorInvalidHandle), -1;
  if (!p->driver) {
    Lease http;
    if (!http) return -1;
    p->driver = shared_->driver(http.get(), p->name);
    if (!p->driver) return -1;
  }
  if (mode == 0) return static_cast<std::int32_t>(dm::kMinSize);
  if ((mode & ~(win::kDmOutBuffer | win::kDmInBuffer)) != 0) return fail(kErrorNotSupported), -1;
  if ((mode & win::kDmInBuffer) && in != nullptr && dm::size(in) < dm::kMinSize) {
    return fail(kErrorInvalidParameter), -1;
  }
  const Page page = resolve_page(*p->driver, (mode & win::kDmInBuffer) ? in : nullptr);
  if (mode & win::kDmOutBuffer) {
    if (out == nullptr) return fail(kErrorInvalidParameter), -1;
    write_devmode(out, p->name, page);
  }
  return win::kIdOk;
}

DeviceContext CupsPrintSystem::create_dc(const char16_t* device, const std::byte* devmode) {
  const std::optional<std::string> name = to_utf8(device);
  if (!name || name->empty()) return fail(win::kErrorInvalidPrinterName), 0;
  if (devmode != nullptr && dm::size(devmode) < dm::kMinSize) return fail(kErrorInvalidParameter), 0;
  auto dc = std::make_unique<Dc>();
  dc->name = *name;
  {
    Lease http;
    if (!http) return 0;
    std::optional<Queue> queue = shared_->queue(http.get(), dc->name);
    if (!queue) return 0;
    dc->queue = std::move(*queue);
    dc->driver = shared_->driver(http.get(), dc->name);
  }
  if (!dc->driver) return 0;
  dc->page = resolve_page(*dc->driver, devmode);
  const Page& pg = dc->page;
  dc->dpi_x = pg.resolution.x;
  dc->dpi_y = pg.resolution.y;
  // A custom sheet is given in tenths of a millimetre; its dots follow from that exactly.
  dc->phys_w = pg.custom ? static_cast<int>(std::lround(pg.tenths_w * dc->dpi_x / 254.0)) : to_dots(pg.width, dc->dpi_x);
  dc->phys_h = pg.custom ? static_cast<int>(std::lround(pg.tenths_l * dc->dpi_y / 254.0)) : to_dots(pg.length, dc->dpi_y);
  dc->off_x = std::clamp(to_dots(pg.left, dc->dpi_x), 0, dc->phys_w);
  dc->off_y = std::clamp(to_dots(pg.length - pg.top, dc->dpi_y), 0, dc->phys_h);
  dc->horz = std::clamp(to_dots(pg.right, dc->dpi_x) - dc->off_x, 0, dc->phys_w - dc->off_x);
  dc->vert = std::clamp(to_dots(pg.length - pg.bottom, dc->dpi_y) - dc->off_y, 0, dc->phys_h - dc->off_y);
  return reinterpret_cast<DeviceContext>(dc.release());
}

int CupsPrintSystem::get_device_caps(DeviceContext h, int index) {
  const Dc* dc = dc_of(h);
  if (dc == nullptr) return 0;
  switch (index) {
    case 2: return 2;  // TECHNOLOGY: DT_RASPRINTER
    case 4: return static_cast<int>(std::lround(dc->horz * 25.4 / dc->dpi_x));  // HORZSIZE, mm
    case 6: return static_cast<int>(std::lround(dc->vert * 25.4 / dc->dpi_y));  // VERTSIZE, mm
    case win::kHorzRes: return dc->horz;
    case win::kVertRes: return dc->vert;
    case 12: return 1;  // BITSPIXEL
    case 14: return 1;  // PLANES
    case 24: return 2;  // NUMCOLORS
    case win::kRasterCaps: return win::kRcDibToDev;
    case win::kLogPixelsX: return dc->dpi_x;
    case win::kLogPixelsY: return dc->dpi_y;
    case win::kPhysicalWidth: return dc->phys_w;
    case win::kPhysicalHeight: return dc->phys_h;
    case win::kPhysicalOffsetX: return dc->off_x;
    case win::kPhysicalOffsetY: return dc->off_y;
    default: return 0;
  }
}

int CupsPrintSystem::set_map_mode(DeviceContext h, int mode) {
  if (dc_of(h) == nullptr) return fail(kErrorInvalidHandle), 0;
  // Only device units: the page is composed dot for dot.
  if (mode != win::kMmText) return fail(kErrorNotSupported), 0;
  return win::kMmText;
}

int CupsPrintSystem::start_doc(DeviceContext h, const DocInfo& info) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), kSpError;
  if (dc->job > 0) return fail(kErrorInvalidPrinterState), kSpError;
  if (info.lpszOutput != nullptr) return fail(kErrorNotSupported), kSpError;
  dc->http = take_connection();
  if (!dc->http) return kSpError;

  // The filter sees the same page as the raster header.
  cups_option_t* options = nullptr;
  int n = 0;
  char size_text[64];
  if (dc->page.custom) {
    std::snprintf(size_text, sizeof size_text, "Custom.%.2fx%.2f", dc->page.width, dc->page.length);
    n = cupsAddOption("PageSize", size_text, n, &options);
  } else {
    n = cupsAddOption("PageSize", dc->page.form.c_str(), n, &options);
  }
  if (!dc->page.resolution.choice.empty()) n = cupsAddOption("Resolution", dc->page.resolution.choice.c_str(), n, &options);
  const std::string title = to_utf8(info.lpszDocName).value_or("");
  const int job = create_job(dc->http.get(), dc->queue, title.c_str(), "application/vnd.cups-raster", n,
                             options, dc->document_open);
  cupsFreeOptions(n, options);
  if (job <= 0) {
    dc->http.reset();
    return kSpError;
  }
  dc->job = job;
  dc->raster = cupsRasterOpenIO(raster_write, dc, CUPS_RASTER_WRITE);
  if (!dc->raster) {
    const std::uint32_t code = cups_error(dc->http.get());
    abort_dc_job(*dc);
    return fail(code), kSpError;
  }
  return job;
}

int CupsPrintSystem::start_page(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), kSpError;
  if (!dc->document_open || dc->page_open) return fail(kErrorSplNoStartDoc), kSpError;
  dc->page_open = true;
  dc->blits.clear();
  return 1;
}

int CupsPrintSystem::set_dibits_to_device(DeviceContext h, int x, int y, std::uint32_t width, std::uint32_t height,
                                          int x_src, int y_src, std::uint32_t start_scan, std::uint32_t lines,
                                          const void* bits, const BitmapInfo2& info, std::uint32_t usage) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), 0;
  const BitmapInfoHeader& bh = info.bmiHeader;
  // The one form this page takes: a whole 1-bit uncompressed bitmap with its colour table.
  const std::int64_t rows = bh.biHeight < 0 ? -std::int64_t{bh.biHeight} : bh.biHeight;
  if (!dc->page_open || bits == nullptr || usage != win::kDibRgbColors || bh.biSize < 40 || bh.biPlanes != 1 ||
      bh.biBitCount != 1 || bh.biCompression != 0 || bh.biWidth <= 0 || bh.biWidth > 65536 || rows == 0 ||
      rows > 65536 || x_src != 0 || y_src != 0 || start_scan != 0 || width != static_cast<std::uint32_t>(bh.biWidth) ||
      height != rows || lines != rows) {
    return fail(kErrorInvalidParameter), 0;
  }
  Blit b;
  b.x = x;
  b.y = y;
  b.width = bh.biWidth;
  b.height = static_cast<int>(rows);
  b.stride = 4 * ((static_cast<std::size_t>(bh.biWidth) + 31) / 32);
  b.top_down = bh.biHeight < 0;
  for (int i = 0; i < 2; ++i) {
    const RgbQuad& c = info.bmiColors[i];
    b.ink[i] = (c.rgbRed * 299 + c.rgbGreen * 587 + c.rgbBlue * 114) < 128 * 1000;
  }
  const auto* src = static_cast<const std::uint8_t*>(bits);
  b.bits.assign(src, src + b.stride * static_cast<std::size_t>(rows));
  dc->blits.push_back(std::move(b));
  return static_cast<int>(lines);
}

int CupsPrintSystem::end_page(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), kSpError;
  if (!dc->page_open) return fail(kErrorSplNoStartDoc), kSpError;
  dc->page_open = false;
  const bool ok = write_page(*dc);
  dc->blits.clear();
  return ok ? 1 : kSpError;
}

int CupsPrintSystem::end_doc(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), kSpError;
  if (!dc->document_open) return fail(kErrorSplNoStartDoc), kSpError;
  if (dc->page_open && !write_page(*dc)) return kSpError;
  dc->page_open = false;
  cupsRasterClose(dc->raster);
  dc->raster = nullptr;
  dc->document_open = false;
  const bool finished = finish_document(dc->http.get(), dc->queue);
  give_connection(std::move(dc->http));
  if (!finished) return kSpError;
  dc->job = 0;  // complete: nothing left to abort
  return 1;
}

int CupsPrintSystem::abort_doc(DeviceContext h) {
  Dc* dc = dc_of(h);
  if (dc == nullptr) return fail(kErrorInvalidHandle), kSpError;
  if (dc->job <= 0) return fail(kErrorSplNoStartDoc), kSpError;
  return abort_dc_job(*dc) ? 1 : kSpError;
}

bool CupsPrintSystem::delete_dc(DeviceContext h) {
  std::unique_ptr<Dc> dc(dc_of(h));
  if (!dc) return fail(kErrorInvalidHandle);
  if (dc->job > 0) abort_dc_job(*dc);
  return true;
}

}  // namespace ilvara::printer
