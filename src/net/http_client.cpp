/*
 * Performs one blocking libcurl exchange per call on a new easy handle. The three curl callbacks
 * share a Transfer on perform's stack: they pass on body bytes, collect headers and watch for
 * silence. A callback that stops the exchange sets a flag first, and error_of reads those flags
 * before curl's own code. fetch is perform with a sink that appends to a string.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace ilvara::net {
namespace {

// Borrows the sink and progress objects of perform's caller, which is enough because
// curl_easy_perform returns before they go away.
struct Transfer {
  const Sink* sink;
  const Progress* progress;
  std::uint64_t max_bytes;
  long idle_seconds;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
  bool idle = false;
  // Starting at -1 makes the first progress call count as movement even at 0 bytes, so the idle
  // clock starts there.
  curl_off_t last_moved = -1;  // bytes sent and received when they last changed ...
  std::chrono::steady_clock::time_point moved_at = std::chrono::steady_clock::now();  // ... and when
  std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before the sink runs, so a block that would cross the cap is dropped whole: with a cap
  // of 1000 and 900 received, a block of 200 delivers nothing. An answer of exactly max_bytes
  // passes.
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

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// One line of a head; a status line starts the head of a new answer (after a 1xx or a redirect).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();
    return n;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends a head lands here. It still returns n, because curl takes any other
  // count as an error and aborts.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  // Headers past the 200th are dropped without failing the transfer. trimmed also removes the
  // line's CR LF.
  if (t->headers.size() < 200) t->headers.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
  return n;
}

// curl calls this regularly even when no bytes move, which is what lets silence be noticed here.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->progress && now > 0) (*t->progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  if (t->idle_seconds > 0) {
    const auto at = std::chrono::steady_clock::now();
    // Both directions are summed, so a long upload counts as activity. With idle_seconds at 30 and
    // the last change at second 10, the first call at or after second 40 aborts.
    if (now + sent != t->last_moved) {
      t->last_moved = now + sent;
      t->moved_at = at;
    } else if (at - t->moved_at >= std::chrono::seconds(t->idle_seconds)) {
      t->idle = true;
      return 1;  // aborts the transfer
    }
  }
  return 0;
}

// call_once makes concurrent first requests wait until curl's global setup has finished.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The flags go first because curl reports a callback's abort with a generic code that does not say
// why. For most codes `sent` then decides: a time-out before any request byte left is
// not_connected, the same code afterwards is timeout.
Error error_of(CURLcode rc, const Transfer& t, bool sent) {
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return Error::too_large;
  if (t.sink_refused) return Error::sink_refused;
  if (t.idle) return sent ? Error::timeout : Error::not_connected;
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return Error::not_connected;
    case CURLE_OPERATION_TIMEDOUT:
      return sent ? Error::timeout : Error::not_connected;
    case CURLE_SEND_ERROR:
      return sent ? Error::send : Error::not_connected;
    case CURLE_HTTP_RETURNED_ERROR:
      return Error::status;
    default:
      return sent ? Error::other : Error::not_connected;
  }
}

}  // namespace

std::string Outcome::header(std::string_view lower_name) const {
  // An exact comparison: on_header stored the names in lower case, so a name asked for in mixed
  // case finds nothing.
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

Outcome perform(const Request& request, const Limits& limits, const Sink& sink, const Progress& progress) {
  global_init_once();
  Outcome out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    out.error = Error::not_connected;
    out.detail = "cannot start a transfer";
    return out;
  }
  CURL* c = curl.get();
  Transfer t{&sink, &progress, limits.max_bytes, limits.idle_seconds};
  char error[CURL_ERROR_SIZE] = {0};

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers)
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  raw_headers = curl_slist_append(raw_headers, "Expect:");  // the body goes at once, no 100-continue round
  // curl keeps only a pointer to this list, so it has to live until the transfer ends.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(raw_headers, &curl_slist_free_all);

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, limits.allow_http ? "http,https" : "https");
  // Independent of allow_http: even a request that starts on plain http can be redirected only to
  // https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, limits.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  if (!limits.use_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // curl reads 0 as no limit, hence the floor of 1 ms.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, limits.total_ms));
  // Connecting may not outlast the whole exchange: 5000 ms with a total of 2000 gives 2000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, std::min(limits.connect_timeout_ms, std::max(1L, limits.total_ms))));
  if (limits.stall_seconds > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  }
  // Lets curl refuse an announced length over the cap before the body is read; on_data counts the
  // bytes when no length is announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(c, CURLOPT_FAILONERROR, limits.body_only_on_2xx ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, limits.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The explicit size lets the body contain zero bytes. curl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // curl leaves progress calls off by default, and without them the idle check would never run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0, request_size = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Either a request byte sent or a status received proves that the request went out; a refused
  // connection leaves both at 0.
  curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_size);
  out.status = static_cast<int>(status);
  // Moved before the result is tested, so a failed outcome also carries the status and headers
  // that did arrive.
  out.headers = std::move(t.headers);
  if (rc == CURLE_OK) return out;
  out.error = error_of(rc, t, request_size > 0 || status > 0);
  switch (out.error) {
    case Error::too_large:
      out.detail = "the answer is larger than " + std::to_string(limits.max_bytes) + " bytes";
      break;
    case Error::sink_refused:
      out.detail = "the answer could not be stored";
      break;
    case Error::timeout:
    case Error::not_connected:
      out.detail = t.idle ? "no byte moved for " + std::to_string(limits.idle_seconds) + " s"
                          : (error[0] ? std::string(error) : curl_easy_strerror(rc));
      break;
    default:
      out.detail = error[0] ? std::string(error) : curl_easy_strerror(rc);
  }
  return out;
}

Answer fetch(const Request& request, const Limits& limits) {
  Answer a;
  Outcome o = perform(request, limits, [&](std::string_view bytes) {
    a.body.append(bytes);
    return true;
  });
  // Assigns only the Outcome part, leaving the collected body in place. After a failure the body
  // may hold the bytes that came before it, so callers must check error first.
  static_cast<Outcome&>(a) = std::move(o);
  return a;
}

}  // namespace ilvara::net
