// The print system of the platform the program runs on: the Windows spooler and GDI on Windows,
// CUPS elsewhere (CUPS_SERVER and the usual client configuration choose the server).
#pragma once

#include <memory>

#include "print_system.h"

namespace ilvara::printer {

std::unique_ptr<PrintSystem> make_platform_print_system();

// Cancels the jobs that this program's processes left held in the print system's queues when they
// died before releasing them (every print does it too, before it creates its job). Blocks on the
// print system: call it from a worker. Nothing to do on Windows, where jobs are not held.
void cancel_abandoned_jobs();

}  // namespace ilvara::printer
