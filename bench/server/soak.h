// The long run of the pilot service: mixed load for a given time with its resident memory watched.
#pragma once

#include <string>

#include "pilot_server.h"

// Runs 16 clients of mixed requests (the order list, pages, status changes, issues, sign-ins, refused bodies)
// against `server` for `seconds`, sampling the server's resident memory every 10 s. Flat: the mean of the last
// fifth of the samples is less than 32 MiB above the mean of the second fifth (the first is the warm-up). Prints
// the samples and a verdict; false when memory was not flat or a request failed.
bool soak(ilvara::test::PilotServer& server, const std::string& token, int seconds);
