// Downloads of the window: each file the page offers is saved where the user chooses in a save dialog
// (nothing is written without it), and a failed save is reported.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace ilvara::host {

// Handles the downloads of `context` for pages of `origin`, with dialogs over `parent`. The strings and
// the window must outlive the context.
void handle_downloads(WebKitWebContext* context, GtkWindow* parent, const std::string& origin);

}  // namespace ilvara::host
