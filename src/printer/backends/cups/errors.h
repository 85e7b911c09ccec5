// Failures of the CUPS print system as the Windows codes the same situation gives there, kept per
// thread for last_error() as GetLastError keeps them; the user is told CUPS' own status.
#pragma once

#include <cups/cups.h>

#include <cstdint>
#include <string>

#include "win_constants.h"

namespace ilvara::printer::cups {

// The calling thread's last error; constant-initialised, so other files reach it directly.
inline thread_local std::uint32_t t_last_error = 0;

// Sets the last error and answers false, for `return fail(code);`.
inline bool fail(std::uint32_t code) {
  t_last_error = code;
  return false;
}

inline bool ipp_ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// The Windows code for the calling thread's last CUPS error; `http` (if any) tells a lost connection.
// The status itself is kept beside it for cups_error_words.
std::uint32_t cups_error(http_t* http = nullptr);

// ": ошибка CUPS: <status>" for a code just read from last_error(): the IPP status that gave it, or,
// for a failure found on this side, the status that CUPS gives the same situation.
std::string cups_error_words(std::uint32_t code);

}  // namespace ilvara::printer::cups
