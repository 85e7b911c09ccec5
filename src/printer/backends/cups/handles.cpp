// The print system's kept queues and drivers, and the IPP job requests shared by RAW documents
// and raster pages.
#include <string_view>

#include "backends/cups/errors.h"
#include "backends/cups/handles.h"
#include "backends/cups/holds.h"
#include "text.h"

namespace ilvara::printer {

// The lock is not held while the server is asked, so a slow server does not block other threads.
// Two threads may then both ask for one name; emplace keeps the first answer and both get it.
// Failures are not kept, so a missing queue is asked for again next time.
std::optional<cups::Queue> CupsShared::queue(http_t* http, const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = queues.find(name); it != queues.end()) return it->second;
  }
  std::optional<cups::Queue> q = cups::find_queue(http, name);
  if (!q) return std::nullopt;
  std::lock_guard<std::mutex> hold(lock);
  return queues.emplace(name, *q).first->second;
}

std::shared_ptr<cups::Driver> CupsShared::driver(http_t* http, const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = drivers.find(name); it != drivers.end()) return it->second;
  }
  // Called with the lock free, since queue() takes the same non-recursive mutex.
  const std::optional<cups::Queue> q = queue(http, name);
  if (!q) return nullptr;
  std::shared_ptr<cups::Driver> d = cups::load_driver(http, *q);
  if (!d) return nullptr;
  std::lock_guard<std::mutex> hold(lock);
  // If another thread loaded the driver meanwhile, its copy is returned and this one is dropped,
  // so callers share one Driver.
  return drivers.emplace(name, std::move(d)).first->second;
}

namespace cups {
// The cancel goes over a leased connection, never over `http`. On failure the mark is kept, so the
// job can still be found by a later sweep.
bool cancel_job(const Queue& queue, Http& http, int job, bool document_open, HoldMark& mark) {
  if (document_open) http.reset();
  Lease lease;
  if (!lease) return false;
  ippDelete(cupsDoRequest(lease.get(), job_request(IPP_OP_CANCEL_JOB, queue.uri, job), queue.resource.c_str()));
  const ipp_status_t status = cupsLastError();
  // A job that already ended cannot be cancelled, and needs not be.
  if (ipp_ok(status) || status == IPP_STATUS_ERROR_NOT_POSSIBLE) {
    mark.clear();
    return true;
  }
  return fail(cups_error(lease.get()));
}

int create_job(http_t* http, const Queue& queue, const char* title, const std::string& reference, const char* format,
               int num_options, cups_option_t* options, bool& document_open, HoldMark& mark) {
  cancel_abandoned_jobs();
  // The holder's mark exists and is locked before the job does: a holder that dies at any instant
  // from here on leaves a job that the next sweep can tell abandoned.
  if (!mark.take()) return 0;
  ipp_t* request = job_request(IPP_OP_CREATE_JOB, queue.uri, 0);
  if (*title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
  cupsEncodeOptions2(request, num_options, options, IPP_TAG_OPERATION);
  cupsEncodeOptions2(request, num_options, options, IPP_TAG_JOB);
  // Held until finish_document releases it: a document cut short is never printed.
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, kHolderAttribute, nullptr, mark.holder().c_str());
  if (!reference.empty()) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, kReferenceAttribute, nullptr, reference.c_str());
  }
  ipp_t* response = cupsDoRequest(http, request, queue.resource.c_str());
  int job = 0;
  if (ipp_ok(cupsLastError())) {
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
  }
  ippDelete(response);
  if (job <= 0) {
    const std::uint32_t code = cups_error(http);
    // No job is known; one the server may have made all the same is swept by the next print.
    mark.clear();
    return fail(code), 0;
  }

  request = job_request(IPP_OP_SEND_DOCUMENT, queue.uri, job);
  if (*title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, title);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
  ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
  const http_status_t status = cupsSendRequest(http, request, queue.resource.c_str(), CUPS_LENGTH_VARIABLE);
  ippDelete(request);
  if (status != HTTP_STATUS_CONTINUE) {
    const std::uint32_t code = cups_error(http);
    Http none;
    cancel_job(queue, none, job, false, mark);
    return fail(code), 0;
  }
  document_open = true;
  return job;
}

bool finish_document(http_t* http, const Queue& queue, int job, HoldMark& mark) {
  ippDelete(cupsGetResponse(http, queue.resource.c_str()));
  // On either failure the job may still be held, so the mark stays and the caller keeps the job
  // number to cancel it.
  if (!ipp_ok(cupsLastError())) return fail(cups_error(http));
  // The whole document is with the server: now it may print.
  ippDelete(cupsDoRequest(http, job_request(IPP_OP_RELEASE_JOB, queue.uri, job), queue.resource.c_str()));
  if (!ipp_ok(cupsLastError())) return fail(cups_error(http));
  mark.clear();
  return true;
}

// Null and empty stay apart here. create_dc refuses both, while start_doc turns null into an empty
// title, which create_job leaves out of its requests.
std::optional<std::string> to_utf8(const char16_t* name) {
  if (name == nullptr) return std::nullopt;
  return utf16_to_utf8(std::u16string_view(name));
}

}  // namespace cups
}  // namespace ilvara::printer
