// Reading query parameters of the form "?page=2".
#pragma once

#include <cstdint>
#include <string>

#include "http/context.h"

namespace ilvara::server::http {

// The parameter as a decimal integer in [lo, hi] (`def` when absent); anything else is a 400 with `message`.
int64_t int_param(const Ctx& ctx, const char* name, int64_t def, int64_t lo, int64_t hi, const std::string& message);

}  // namespace ilvara::server::http
