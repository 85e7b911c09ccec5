// The print system of the platform the program runs on: the Windows spooler and GDI on Windows,
// CUPS elsewhere (CUPS_SERVER and the usual client configuration choose the server).
#pragma once

#include <memory>

#include "print_system.h"

namespace ilvara::printer {

std::unique_ptr<PrintSystem> make_platform_print_system();

}  // namespace ilvara::printer
