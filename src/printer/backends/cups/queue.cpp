// Queue lookup: each asks the server for the attributes it needs rather than everything a
// destination carries.
#include "backends/cups/queue.h"

#include <memory>

#include "backends/cups/errors.h"
#include "text.h"

namespace ilvara::printer::cups {
namespace {

struct DestFree {
  void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFree>;

}  // namespace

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
    t_last_error = win::kErrorGenFailure;
  } else {
    queue = Queue{uri, resource};
  }
  ippDelete(response);
  return queue;
}

// One CUPS-Get-Printers request asking for the names alone (a full destination list transfers
// every attribute of every queue, and the list is asked for twice per enumeration, as the spooler is).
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

std::optional<std::u16string> default_queue(http_t* http) {
  Dest dest(cupsGetNamedDest(http, nullptr, nullptr));
  if (!dest) {
    t_last_error = win::kErrorFileNotFound;
    return std::nullopt;
  }
  return utf8_to_utf16(dest->name);
}

}  // namespace ilvara::printer::cups
