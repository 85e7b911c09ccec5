/*
 * Binds the platform's print system factory and its clean-up of abandoned jobs to the CUPS
 * backend.
 */
#include "backends/cups.h"
#include "backends/cups/holds.h"
#include "print_system_factory.h"

namespace ilvara::printer {

std::unique_ptr<PrintSystem> make_platform_print_system() { return std::make_unique<CupsPrintSystem>(); }

void cancel_abandoned_jobs() { cups::cancel_abandoned_jobs(); }

}  // namespace ilvara::printer
