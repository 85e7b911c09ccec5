// Jobs are created held and released only once their whole document has reached the server, so
// that a process that dies while sending leaves a held job, never a cut-off page on the printer.
//
// Every held job names its holder in the job's own attributes, and the holder's mark exists and is
// locked before the job is created: whatever instant a holder dies at, each held job of ours can be
// told to be alive or abandoned from the server's job list and the marks alone, with nothing that
// had to be written after Create-Job. Whoever creates a job next (and the window at start-up)
// cancels the held jobs whose holder is gone, so that nobody releasing the queue's held jobs later
// prints an old KM duplicate.
#pragma once

#include <cups/cups.h>

#include <string>

#include "backends/cups/queue.h"

namespace ilvara::printer::cups {

// The job attributes that carry a job's holder and the caller's reference (a dispatch).
inline constexpr char kHolderAttribute[] = "ilvara-holder";
inline constexpr char kReferenceAttribute[] = "ilvara-reference";

// The mark of one holder: <data dir>/ru.ilvara.control/held-jobs/<token>.hold, created and locked
// (flock) before its job is created and kept locked for as long as the job may be held. Its name
// is written on the job as "<place>-<token>", the place telling this data directory on this
// machine from others that print to the same server.
class HoldMark {
 public:
  HoldMark() = default;
  ~HoldMark();
  HoldMark(const HoldMark&) = delete;
  HoldMark& operator=(const HoldMark&) = delete;

  // Creates and locks a new mark; false (last error set) when there is no data directory or the
  // mark cannot be made: a job that nobody could tell abandoned is not created.
  bool take();
  // What goes into the job's holder attribute.
  const std::string& holder() const { return holder_; }
  // The job was released or cancelled: the mark goes.
  void clear();

 private:
  int fd_ = -1;
  std::string path_;
  std::string holder_;
};

// Cancels every held job of this program on the configured server whose holder is gone (its mark
// missing or unlocked), and removes the marks that nobody holds; what cannot be checked or
// cancelled now is left for the next time. Keeps the caller's last error.
void cancel_abandoned_jobs();

// The IPP request for one job (or, for job 0, its queue), as the requesting user.
ipp_t* job_request(ipp_op_t op, const std::string& printer_uri, int job);

}  // namespace ilvara::printer::cups
