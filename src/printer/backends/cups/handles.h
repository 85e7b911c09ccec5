// What the print system's calls share: what one CupsPrintSystem keeps between calls, the spooler's
// printer handles, and the IPP job requests behind both kinds of document.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backends/cups.h"
#include "backends/cups/connection.h"
#include "backends/cups/driver.h"
#include "backends/cups/holds.h"
#include "backends/cups/queue.h"

namespace ilvara::printer {

// What one print system keeps between calls: each queue's address and driver, and the answers of
// size queries. A print call asks for the queue list, the default, the queue, its driver twice and
// a job: over one kept connection and one read of the PPD instead of a fresh connection (and a
// fresh PPD) for each.
struct CupsShared {
  // An answer that a size query read, kept for the call that fills the caller's buffer right after
  // it: the two calls describe one state of the server, and ask it once.
  template <class T>
  struct Kept {
    std::optional<T> value;
    std::chrono::steady_clock::time_point at;
  };

  std::mutex lock;
  std::map<std::string, cups::Queue> queues;
  std::map<std::string, std::shared_ptr<cups::Driver>> drivers;
  Kept<std::vector<std::u16string>> queue_names;
  Kept<std::u16string> default_name;
  std::string reference;  // written on the jobs created from now on

  template <class T>
  void keep(Kept<T>& kept, const T& value) {
    std::lock_guard<std::mutex> hold(lock);
    kept.value = value;
    kept.at = std::chrono::steady_clock::now();
  }

  // The kept answer, once, if it is fresh; anything older is asked for again.
  template <class T>
  std::optional<T> take_kept(Kept<T>& kept) {
    std::lock_guard<std::mutex> hold(lock);
    std::optional<T> value = std::move(kept.value);
    kept.value.reset();
    if (value && std::chrono::steady_clock::now() - kept.at > std::chrono::seconds(1)) value.reset();
    return value;
  }

  // The queue's address, asked of the server the first time (which also checks the exact name).
  std::optional<cups::Queue> queue(http_t* http, const std::string& name);
  std::shared_ptr<cups::Driver> driver(http_t* http, const std::string& name);
};

namespace cups {

// A spooler printer handle.
struct Printer {
  std::string name;
  Queue queue;
  Http http;  // held while a document is being sent
  std::shared_ptr<Driver> driver;
  int job = 0;
  bool document_open = false;  // a Send-Document request is in progress on `http`
  bool job_done = false;
  HoldMark hold;  // while the job is held
};

// Cancels a job whose document was not finished. A request still in progress is dropped with its
// connection first, since the connection cannot carry another request until it ends.
bool cancel_job(const Queue& queue, Http& http, int job, bool document_open, HoldMark& mark);

// Creates a held job (its holder marked in `mark`, `reference` written on it when not empty) and starts its one document on `http`; the job id, or 0
// with the last error set.
int create_job(http_t* http, const Queue& queue, const char* title, const std::string& reference, const char* format,
               int num_options, cups_option_t* options, bool& document_open, HoldMark& mark);

// Ends the document sent on `http`, reads the server's answer to it and releases the job.
bool finish_document(http_t* http, const Queue& queue, int job, HoldMark& mark);

// A name from the caller, or none for a null pointer.
std::optional<std::string> to_utf8(const char16_t* name);

}  // namespace cups
}  // namespace ilvara::printer
