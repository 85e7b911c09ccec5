// The spooler's calls on CUPS: printers as queues, a RAW document as a job of format
// application/vnd.cups-raw, DocumentPropertiesW answered from the queue's PPD.
#include <strings.h>

#include <cstring>
#include <memory>

#include "backends/cups.h"
#include "backends/cups/errors.h"
#include "backends/cups/handles.h"
#include "backends/cups/page.h"
#include "devmode.h"

namespace ilvara::printer {

using namespace cups;  // the calls are written in the backend's own terms
namespace dm = devmode;

namespace {

// A handle is the address of the Printer that open_printer allocated. Only zero can be told from a
// valid one, so a handle must not be used after close_printer.
Printer* printer_of(PrinterHandle h) { return reinterpret_cast<Printer*>(h); }

}  // namespace

// The shared state outlives single handles: it keeps names between a size query and its fetch,
// looks up queues and drivers, and holds the reference given to new jobs.
CupsPrintSystem::CupsPrintSystem() : shared_(std::make_shared<CupsShared>()) {}
CupsPrintSystem::~CupsPrintSystem() = default;

std::uint32_t CupsPrintSystem::last_error() { return t_last_error; }
std::string CupsPrintSystem::error_words(std::uint32_t code) { return cups_error_words(code); }

// Serves the size query and the fetch that follows it. A call whose buffer is too small keeps the
// names it measured, and the next call takes them back, so the size reported and the records
// written come from one list; the server is asked only when nothing is kept.
bool CupsPrintSystem::enum_printers(std::uint32_t, std::uint32_t level, std::byte* buffer, std::uint32_t size,
                                    std::uint32_t* needed, std::uint32_t* returned) {
  if (needed == nullptr || returned == nullptr) return fail(win::kErrorInvalidParameter);
  *returned = 0;
  if (level != 4) return fail(win::kErrorInvalidLevel);
  std::optional<std::vector<std::u16string>> queues = shared_->take_kept(shared_->queue_names);
  if (!queues) {
    Lease http;
    if (!http) return false;
    queues = list_queues(http.get());
    if (!queues) return false;
  }
  const std::size_t n = queues->size();
  // The buffer holds all the records first, then the names with their terminators. Queues "A" and
  // "Lab" need two records plus (2 + 4) * 2 = 12 bytes.
  std::size_t total = n * sizeof(PrinterInfo4);
  for (const auto& name : *queues) total += (name.size() + 1) * sizeof(char16_t);
  if (total > UINT32_MAX) return fail(win::kErrorNotEnoughMemory);
  *needed = static_cast<std::uint32_t>(total);
  // With no queues there is nothing to write, so even a null buffer succeeds.
  if (n == 0) return true;
  if (buffer == nullptr || size < total) {
    shared_->keep(shared_->queue_names, *queues);
    return fail(win::kErrorInsufficientBuffer);
  }

  // The records point at names inside the caller's own buffer, so they hold only as long as that
  // buffer stays where it is.
  auto* strings = reinterpret_cast<char16_t*>(buffer + n * sizeof(PrinterInfo4));
  for (std::size_t i = 0; i < n; ++i) {
    const std::u16string& name = (*queues)[i];
    std::memcpy(strings, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    const PrinterInfo4 record{strings, nullptr, win::kPrinterAttributeLocal};
    // Copied as bytes, so the buffer need not be aligned for a record.
    std::memcpy(buffer + i * sizeof(PrinterInfo4), &record, sizeof record);
    strings += name.size() + 1;
  }
  *returned = static_cast<std::uint32_t>(n);
  return true;
}

// Works in two calls as enum_printers does, but sizes count UTF-16 units with the terminator, not
// bytes: "Office" needs 7.
bool CupsPrintSystem::get_default_printer(char16_t* buffer, std::uint32_t* size) {
  if (size == nullptr) return fail(win::kErrorInvalidParameter);
  std::optional<std::u16string> name = shared_->take_kept(shared_->default_name);
  if (!name) {
    Lease http;
    if (!http) return false;
    name = default_queue(http.get());
  }
  // default_queue has already set the error.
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

// The queue is looked up before the Printer is released into the handle, so a failure frees it and
// leaves `*handle` untouched. On success the caller owns it until close_printer.
bool CupsPrintSystem::open_printer(const char16_t* name, PrinterHandle* handle) {
  if (handle == nullptr) return fail(win::kErrorInvalidParameter);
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

// Takes a connection that stays with the handle while the document is sent, because write_printer
// streams into the request create_job opened on it. Returns the job number, or 0 on failure.
std::uint32_t CupsPrintSystem::start_doc_printer(PrinterHandle h, const DocInfo1& info) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle), 0;
  // One job per handle: a number above 0 blocks another document, and abort_printer sets it back
  // to 0.
  if (p->job > 0) return fail(win::kErrorInvalidPrinterState), 0;
  const std::optional<std::string> type = to_utf8(info.pDatatype);
  if (!type || strcasecmp(type->c_str(), "RAW") != 0) return fail(win::kErrorInvalidDatatype), 0;
  const std::string title = to_utf8(info.pDocName).value_or("");
  p->http = take_connection();
  if (!p->http) return 0;
  const int job = create_job(p->http.get(), p->queue, title.c_str(), shared_->reference, CUPS_FORMAT_RAW, 0,
                             nullptr, p->document_open, p->hold);
  // Without a job the connection is dropped, not given back for reuse.
  if (job <= 0) {
    p->http.reset();
    return 0;
  }
  p->job = job;
  // Until end_doc_printer sets this flag, close_printer cancels the job.
  p->job_done = false;
  return static_cast<std::uint32_t>(job);
}

// A raw document has no pages of its own, so page calls send nothing and only check that a
// document is open.
bool CupsPrintSystem::start_page_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle);
  return p->document_open || fail(win::kErrorSplNoStartDoc);
}

// Passes the bytes on unchanged. `*written` ends as either 0 or the full size, so callers never
// see a partial write.
bool CupsPrintSystem::write_printer(PrinterHandle h, const void* data, std::uint32_t size, std::uint32_t* written) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle);
  if (written == nullptr || (data == nullptr && size > 0)) return fail(win::kErrorInvalidParameter);
  *written = 0;
  if (!p->document_open) return fail(win::kErrorSplNoStartDoc);
  // Tested after the open document, so an empty write without one still fails.
  if (size == 0) return true;
  if (cupsWriteRequestData(p->http.get(), static_cast<const char*>(data), size) != HTTP_STATUS_CONTINUE) {
    return fail(cups_error(p->http.get()));
  }
  *written = size;
  return true;
}

bool CupsPrintSystem::end_page_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle);
  return p->document_open || fail(win::kErrorSplNoStartDoc);
}

bool CupsPrintSystem::end_doc_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle);
  if (!p->document_open) return fail(win::kErrorSplNoStartDoc);
  // Cleared before the outcome is known: whether or not finishing works, later writes are refused.
  p->document_open = false;
  const bool finished = finish_document(p->http.get(), p->queue, p->job, p->hold);
  give_connection(std::move(p->http));
  // job_done stays false here, which leaves the job for close_printer to cancel.
  if (!finished) return false;
  p->job_done = true;
  return true;
}

// Needs a job number, not an open document, so it can also be called after end_doc_printer. The
// number is cleared even if cancelling fails, which keeps close_printer from trying again.
bool CupsPrintSystem::abort_printer(PrinterHandle h) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle);
  if (p->job <= 0) return fail(win::kErrorSplNoStartDoc);
  const bool ok = cancel_job(p->queue, p->http, p->job, p->document_open, p->hold);
  p->document_open = false;
  p->job = 0;
  return ok;
}

bool CupsPrintSystem::close_printer(PrinterHandle h) {
  // Ownership returns here, so the Printer is freed on every path.
  std::unique_ptr<Printer> p(printer_of(h));
  if (!p) return fail(win::kErrorInvalidHandle);
  // A document left unfinished would hold its job in the queue forever.
  if (p->job > 0 && !p->job_done) cancel_job(p->queue, p->http, p->job, p->document_open, p->hold);
  // A connection whose document request is still open cannot carry another request; it goes away
  // with the Printer.
  if (!p->document_open) give_connection(std::move(p->http));
  return true;
}

// The driver is loaded on first use and kept on the handle. This comes before the mode is looked
// at, so even a size query fails when the queue's driver cannot be had. Errors return -1.
std::int32_t CupsPrintSystem::document_properties(PrinterHandle h, const char16_t*, std::byte* out,
                                                  const std::byte* in, std::uint32_t mode) {
  Printer* p = printer_of(h);
  if (p == nullptr) return fail(win::kErrorInvalidHandle), -1;
  if (!p->driver) {
    Lease http;
    if (!http) return -1;
    p->driver = shared_->driver(http.get(), p->name);
    if (!p->driver) return -1;
  }
  if (mode == 0) return static_cast<std::int32_t>(dm::kMinSize);
  // Input and output buffers are the only modes served; any other bit, such as one asking for a
  // dialog, is refused.
  if ((mode & ~(win::kDmOutBuffer | win::kDmInBuffer)) != 0) return fail(win::kErrorNotSupported), -1;
  // Checked before resolve_page reads fields that a shorter structure would not contain.
  if ((mode & win::kDmInBuffer) && in != nullptr && dm::size(in) < dm::kMinSize) {
    return fail(win::kErrorInvalidParameter), -1;
  }
  // An input without its mode bit is ignored. The page is resolved in full before anything is
  // written, so `in` and `out` may be the same buffer.
  const Page page = resolve_page(*p->driver, (mode & win::kDmInBuffer) ? in : nullptr);
  if (mode & win::kDmOutBuffer) {
    if (out == nullptr) return fail(win::kErrorInvalidParameter), -1;
    write_devmode(out, p->name, page);
  }
  return win::kIdOk;
}

}  // namespace ilvara::printer
