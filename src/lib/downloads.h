// What the window does with a file the page offers as a download: only the page's own blob: data is
// taken, and the user chooses where it goes.
#pragma once

#include <string>
#include <string_view>

namespace ilvara::host {

// True for a blob: address made by a page of `origin` (the only downloads the user interface makes).
bool is_page_download(std::string_view origin, std::string_view uri);

// The file name the save dialog offers: the last path element of what the page suggested, without
// control characters and leading dots; "download" when nothing usable is left.
std::string offered_file_name(std::string_view suggested);

}  // namespace ilvara::host
