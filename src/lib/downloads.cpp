/*
 * Decides whether an address is blob data of a given origin, and cleans a suggested name into one
 * the save dialog can offer.
 */
#include "downloads.h"

namespace ilvara::host {

bool is_page_download(std::string_view origin, std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  if (origin.empty() || !uri.starts_with(kBlob)) return false;
  uri.remove_prefix(kBlob.size());
  // The slash keeps out origins that merely begin alike: for an origin ending in :14, a blob of
  // port 1420 fails because the next character is 2. The size test comes first so that the index
  // is in range.
  return uri.size() > origin.size() + 1 && uri.starts_with(origin) && uri[origin.size()] == '/';
}

std::string offered_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (const char c : suggested) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be dropped as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (name.empty() && (c == '.' || c == ' ')) continue;  // no hidden files, no "..", no blank start
    name += c;
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "download" : name;
}

}  // namespace ilvara::host
