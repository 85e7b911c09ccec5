/*
 * Runs one duplicate through four stages, and the first that fails returns its failure and stops
 * the rest. The settings and matrix come from the checked payload, while the ids and the hash
 * given to the journal come straight from the request.
 */
#include "print_matrix.h"

#include "journal.h"
#include "matrix_messages.h"
#include "printers.h"

namespace ilvara::matrix {

Result<MatrixPrintResult, PrintFailure> print_matrix(printer::PrintSystem& ps, const std::filesystem::path& journal,
                                                     const MatrixRequest& request, const JournalFault& journal_fault) {
  auto payload = check_request(request);
  if (!payload) return err(std::move(payload.error()));

  auto printers = printer::enumerate_printers(ps);
  if (!printers) return err(rejected(std::move(printers.error())));
  if (!printer::contains_printer(*printers, payload->settings.printerName)) {
    return err(rejected(msg::kChoosePrinter));
  }

  // Recorded before the job reaches the print system: a failure here leaves nothing spooled,
  // whereas a failure in render_and_spool comes after the dispatch has been recorded.
  auto recorded = record_dispatch(journal, request.intentId, request.dispatchId, request.payloadSha256, journal_fault);
  if (!recorded) return err(std::move(recorded.error()));

  ps.set_job_reference(request.dispatchId);
  auto spooled = render_and_spool(ps, *payload);
  if (!spooled) return err(std::move(spooled.error()));

  return MatrixPrintResult{spooled->jobId,     spooled->dpiX,
                           spooled->dpiY,      spooled->module.dx,
                           spooled->module.dy, payload->settings.paperWidthMm,
                           payload->settings.paperHeightMm};
}

}  // namespace ilvara::matrix
