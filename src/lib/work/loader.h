// The program's side of the work module: its bytes are part of the program file (so that the program
// stays one file, replaced whole by an update) and are loaded from a sealed memory file on first use.
#pragma once

#include <string>
#include <variant>

#include "work/work.h"

namespace ilvara::host::work {

// The module's entry, loaded once per process (later calls give the same); why not, when it cannot be
// loaded. Not for several threads at once: the window calls it on its event thread.
std::variant<const Api*, std::string> load();

}  // namespace ilvara::host::work
