/*
 * Makes the Windows spooler and GDI the platform's print system.
 */
#include "backends/win32.h"
#include "print_system_factory.h"

namespace ilvara::printer {

std::unique_ptr<PrintSystem> make_platform_print_system() { return std::make_unique<Win32PrintSystem>(); }

void cancel_abandoned_jobs() {}

}  // namespace ilvara::printer
