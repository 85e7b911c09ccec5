// Closing the window while the page holds something shown only once (the recovery codes) asks first, with
// the page's own question (<html data-leave-question>), in a dialog of the window.
#pragma once

#include "main_window.h"

namespace ilvara::host {

// Takes over the window's close button for `app` (which outlives the window).
void guard_close(App& app);

}  // namespace ilvara::host
