// print_matrix: one KM duplicate, checked, journalled, rendered and spooled.
#pragma once

#include <cstdint>
#include <filesystem>

#include "failure.h"
#include "journal.h"
#include "package.h"
#include "print_system.h"
#include "render.h"
#include "result.h"

namespace ilvara::matrix {

struct MatrixPrintResult {
  std::uint32_t jobId = 0;
  // status is always "spooled"
  std::int32_t actualDpiX = 0;
  std::int32_t actualDpiY = 0;
  std::int32_t moduleDots = 0;
  std::int32_t moduleDotsY = 0;
  double paperWidthMm = 0;
  double paperHeightMm = 0;
};

// The work of the blocking worker: checks of the request and the package, the installed printer,
// the journal entry, then the page. The journal directory is resolved by the caller beforehand;
// `journal_fault` is the journal's file-system seam (tests).
Result<MatrixPrintResult, PrintFailure> print_matrix(printer::PrintSystem& ps, const std::filesystem::path& journal,
                                                     const MatrixRequest& request, const JournalFault& journal_fault = {});

}  // namespace ilvara::matrix
