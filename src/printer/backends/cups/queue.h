// CUPS queues as the spooler's printers: one by its exact name, the list of names, the default.
#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>
#include <vector>

namespace ilvara::printer::cups {

// Where a queue's requests go: its printer-uri and the resource of that URI on the server, both as
// the server itself names them (so a name with unusual characters arrives encoded as it expects).
struct Queue {
  std::string uri;
  std::string resource;
};

// A queue by its exact name (CUPS matches names without regard to case; Windows names do not).
std::optional<Queue> find_queue(http_t* http, const std::string& name);

// The names of the server's queues.
std::optional<std::vector<std::u16string>> list_queues(http_t* http);

// The user's default queue (LPDEST/PRINTER, lpoptions, then the server's default), or none.
std::optional<std::u16string> default_queue(http_t* http);

}  // namespace ilvara::printer::cups
