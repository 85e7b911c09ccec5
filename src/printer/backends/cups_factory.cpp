/*
 * Makes the CUPS backend the print system this platform uses.
 */
#include "backends/cups.h"
#include "print_system_factory.h"

namespace ilvara::printer {

std::unique_ptr<PrintSystem> make_platform_print_system() { return std::make_unique<CupsPrintSystem>(); }

}  // namespace ilvara::printer
