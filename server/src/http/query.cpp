/*
 * Reads a decimal query parameter digit by digit, refusing signs, spaces and empty values.
 */
#include "http/query.h"

#include "http/errors.h"

namespace ilvara::server::http {

int64_t int_param(const Ctx& ctx, const char* name, int64_t def, int64_t lo, int64_t hi, const std::string& message) {
  if (!ctx.has_param(name)) return def;
  std::string v = ctx.param(name);
  // Nine digits at most, leading zeros included, keep n below 1,000,000,000.
  if (v.empty() || v.size() > 9) invalid(message);
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') invalid(message);
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) invalid(message);
  return n;
}

}  // namespace ilvara::server::http
