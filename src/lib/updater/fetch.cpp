/*
 * Maps the updater's limits and trust onto one GET through the shared HTTP client, and the
 * client's outcome onto nullopt or a text saying why the fetch failed.
 */
#include "updater/fetch.h"

#include "net/http_client.h"

namespace ilvara::host::updater {

// The sink may already hold part of the body when an error comes back, so a caller keeps what it
// stored only on nullopt. A `timeout_ms` of 0 becomes 365 * 24 * 3600 * 1000 = 31,536,000,000 ms,
// a year.
std::optional<std::string> https_get(const std::string& url, const FetchLimits& limits, const Trust& trust,
                                     const Sink& sink, const Progress& progress) {
  net::Limits l;
  // 0 meant no total limit: the stall check alone then ends a transfer that stops moving.
  l.total_ms = limits.timeout_ms > 0 ? limits.timeout_ms : 365L * 24 * 3600 * 1000;
  l.connect_timeout_ms = limits.connect_timeout_ms;
  l.max_bytes = limits.max_bytes;
  l.stall_bytes_per_second = limits.stall_bytes_per_second;
  l.stall_seconds = limits.stall_seconds;
  l.follow_redirects = true;
  l.use_proxy = true;
  l.body_only_on_2xx = true;
  l.ca_file = trust.ca_file;
  l.user_agent = "ilvara-control-updater";
  const net::Outcome o = net::perform({"GET", url, {}, {}}, l, sink, progress);
  if (o.error == net::Error::none) return std::nullopt;
  if (o.error == net::Error::too_large) return "the answer from " + url + " is larger than allowed";
  if (o.error == net::Error::sink_refused) return "the answer from " + url + " could not be stored";
  return "cannot fetch " + url + ": " + o.detail;
}

}  // namespace ilvara::host::updater
