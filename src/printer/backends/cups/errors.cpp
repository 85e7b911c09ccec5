// CUPS and IPP failures mapped onto the Windows codes that callers already tell apart.
#include "backends/cups/errors.h"

#include <cerrno>

namespace ilvara::printer::cups {
namespace {

// Sorts an errno value into "the connection is gone" or anything else. cups_error uses it both for
// the error kept on the connection and for the thread's errno. ENOENT counts because a server
// reached through a local socket file gives it when that file is absent.
bool connection_errno(int e) {
  return e == ECONNREFUSED || e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == EHOSTUNREACH ||
         e == ENETUNREACH || e == ENOENT || e == ETIMEDOUT || e == ECONNABORTED;
}

}  // namespace

// The connection's own error is looked at first, because after a lost link the last IPP status
// need not say so. With ECONNRESET on `http` the answer is kRpcServerUnavailable whatever
// cupsLastError() holds. Call it before the thread's next CUPS request, which replaces that
// status.
std::uint32_t cups_error(http_t* http) {
  if (http != nullptr && connection_errno(httpError(http))) return win::kRpcServerUnavailable;
  switch (cupsLastError()) {
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return win::kRpcServerUnavailable;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return win::kErrorInvalidPrinterName;
    case IPP_STATUS_ERROR_GONE:
      return win::kErrorPrinterDeleted;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return win::kErrorAccessDenied;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
      return win::kErrorInvalidPrinterState;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
      return win::kErrorInvalidDatatype;
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
    case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
      return win::kErrorPrintQueueFull;
    case IPP_STATUS_ERROR_JOB_CANCELED:
      return win::kErrorPrintCancelled;
    case IPP_STATUS_ERROR_TIMEOUT:
      return win::kErrorTimeout;
    case IPP_STATUS_ERROR_INTERNAL:
      // libcups reports a refused or dropped connection this way, with errno set.
      return connection_errno(errno) ? win::kRpcServerUnavailable : win::kErrorInternal;
    // A status of success lands here too, so a caller that fails for a reason of its own still
    // gets a nonzero code.
    default:
      return win::kErrorGenFailure;
  }
}

}  // namespace ilvara::printer::cups
