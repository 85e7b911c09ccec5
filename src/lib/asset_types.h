// Content type of a user-interface file, by its extension.
#pragma once

#include <string_view>

namespace ilvara::host {

std::string_view content_type_for(std::string_view path);

}  // namespace ilvara::host
