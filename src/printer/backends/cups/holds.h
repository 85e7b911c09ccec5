// Jobs are created held and released only once their whole document has reached the server, so
// that a process that dies while sending leaves a held job, never a cut-off page on the printer.
// While a process holds a job it keeps a locked mark file for it; a held job whose mark nobody
// holds any more was left by a process that died, and the next print system to start cancels it.
#pragma once

#include <cups/cups.h>

#include <string>

#include "backends/cups/queue.h"

namespace ilvara::printer::cups {

// The mark of one held job: <data dir>/ru.ilvara.control/held-jobs/<server>-<job>.hold, locked
// (flock) for as long as it is open. Without a data directory there is no mark, and a job left
// held stays held (it is still never printed).
class HoldMark {
 public:
  HoldMark() = default;
  ~HoldMark();
  HoldMark(const HoldMark&) = delete;
  HoldMark& operator=(const HoldMark&) = delete;

  // Marks `job` of the configured server as held by this process.
  void take(int job);
  // The job was released or cancelled: the mark goes.
  void clear();

 private:
  int fd_ = -1;
  std::string path_;
};

// Cancels the held jobs whose marks no live process holds, once per process and server; what
// cannot be checked or cancelled now is left for the next start.
void cancel_abandoned_jobs();

// The IPP request for one job (or, for job 0, its queue), as the requesting user.
ipp_t* job_request(ipp_op_t op, const std::string& printer_uri, int job);

}  // namespace ilvara::printer::cups
