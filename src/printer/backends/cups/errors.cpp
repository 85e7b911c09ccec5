// CUPS and IPP failures mapped onto the Windows codes that callers already tell apart, and back
// onto CUPS' own words for the user.
#include "backends/cups/errors.h"

#include <cerrno>

#include "printer_messages.h"

namespace ilvara::printer::cups {
namespace {

// Sorts an errno value into "the connection is gone" or anything else. cups_error uses it both for
// the error kept on the connection and for the thread's errno. ENOENT counts because a server
// reached through a local socket file gives it when that file is absent.
bool connection_errno(int e) {
  return e == ECONNREFUSED || e == ECONNRESET || e == EPIPE || e == ENOTCONN || e == EHOSTUNREACH ||
         e == ENETUNREACH || e == ENOENT || e == ETIMEDOUT || e == ECONNABORTED;
}

struct StatusCode {
  ipp_status_t status;
  std::uint32_t code;
};

// One table both ways: a status gives its code; a code found on this side gives its first status.
constexpr StatusCode kStatusCodes[] = {
    {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, win::kRpcServerUnavailable},
    {IPP_STATUS_ERROR_NOT_FOUND, win::kErrorInvalidPrinterName},
    {IPP_STATUS_ERROR_NOT_FOUND, win::kErrorFileNotFound},
    {IPP_STATUS_ERROR_GONE, win::kErrorPrinterDeleted},
    {IPP_STATUS_ERROR_FORBIDDEN, win::kErrorAccessDenied},
    {IPP_STATUS_ERROR_NOT_AUTHENTICATED, win::kErrorAccessDenied},
    {IPP_STATUS_ERROR_NOT_AUTHORIZED, win::kErrorAccessDenied},
    {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, win::kErrorAccessDenied},
    {IPP_STATUS_ERROR_NOT_POSSIBLE, win::kErrorInvalidPrinterState},
    {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, win::kErrorInvalidPrinterState},
    {IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, win::kErrorInvalidDatatype},
    {IPP_STATUS_ERROR_BUSY, win::kErrorPrintQueueFull},
    {IPP_STATUS_ERROR_TOO_MANY_JOBS, win::kErrorPrintQueueFull},
    {IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS, win::kErrorPrintQueueFull},
    {IPP_STATUS_ERROR_JOB_CANCELED, win::kErrorPrintCancelled},
    {IPP_STATUS_ERROR_TIMEOUT, win::kErrorTimeout},
    {IPP_STATUS_ERROR_INTERNAL, win::kErrorInternal},
};

// Codes that only this side sets (a queue without a driver, a bad argument), in CUPS' words.
constexpr StatusCode kLocalCodes[] = {
    {IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, win::kErrorNotSupported},
    {IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, win::kErrorInvalidParameter},
};

// The status behind the calling thread's last code from cups_error, while that code stands.
thread_local ipp_status_t t_status = IPP_STATUS_OK;
thread_local std::uint32_t t_status_code = 0;

std::uint32_t code_of(ipp_status_t status) {
  if (status == IPP_STATUS_ERROR_INTERNAL) {
    // libcups reports a refused or dropped connection this way, with errno set.
    return connection_errno(errno) ? win::kRpcServerUnavailable : win::kErrorInternal;
  }
  for (const auto& row : kStatusCodes) {
    if (row.status == status) return row.code;
  }
  return win::kErrorGenFailure;
}

}  // namespace

std::uint32_t cups_error(http_t* http) {
  if (http != nullptr && connection_errno(httpError(http))) return win::kRpcServerUnavailable;
  t_status = cupsLastError();
  t_status_code = code_of(t_status);
  return t_status_code;
}

std::string cups_error_words(std::uint32_t code) {
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  if (code == t_status_code && t_status != IPP_STATUS_OK) {
    status = t_status;
  } else {
    auto find = [&](const auto& table) {
      for (const auto& row : table) {
        if (row.code == code) return status = row.status, true;
      }
      return false;
    };
    find(kStatusCodes) || find(kLocalCodes);
  }
  return std::string(msg::kCupsError) + ippErrorString(status);
}

}  // namespace ilvara::printer::cups
