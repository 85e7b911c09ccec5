/*
 * Fetches one URL with libcurl and streams the body to the caller's sink without holding it in
 * memory. https_get blocks until the transfer ends; meanwhile curl calls on_data and on_progress,
 * which share a Transfer on its stack. The callbacks note there why they stopped a transfer, and
 * https_get reads those notes afterwards to word the error.
 */
#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ilvara::host::updater {
namespace {

// Borrows the caller's sink and progress, which works because the transfer ends before https_get
// returns.
struct Transfer {
  const Sink* sink;
  const Progress* progress;
  std::uint64_t max_bytes;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before the sink sees the chunk, so the sink never gets more than max_bytes. With a cap
  // of 65536 and 65000 received, 536 more bytes pass and 537 fail.
  if (t->received + n > t->max_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (!(*t->sink)(std::string_view(data, n))) {
    t->sink_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Progress may be an empty function, as it is by default, and calling that would throw.
  if (*t->progress && now > 0) (*t->progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  return 0;
}

void global_init_once() {
  static std::once_flag once;
  // Several threads may fetch first at once; call_once makes the others wait until curl is set up.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> https_get(const std::string& url, const FetchLimits& limits, const Trust& trust,
                                     const Sink& sink, const Progress& progress) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::string("cannot start a transfer");
  Transfer t{&sink, &progress, limits.max_bytes};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trust.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, trust.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.timeout_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // Without this a 404 page would go to the sink and count as success.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "ilvara-control-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Curl leaves progress reports off by default; on_progress runs only with this set to 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return std::nullopt;
  // The notes come first because curl reports a stop by on_data merely as a write error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return "the answer from " + url + " is larger than allowed";
  if (t.sink_refused) return "the answer from " + url + " could not be stored";
  return "cannot fetch " + url + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc));
}

}  // namespace ilvara::host::updater
