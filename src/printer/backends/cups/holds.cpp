// Held jobs: their marks, and the cancelling of the ones left by processes that died.
#include "backends/cups/holds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>

#include "backends/cups/connection.h"
#include "backends/cups/errors.h"

namespace ilvara::printer::cups {
namespace {

// The per-user data directory, as the dispatch journal finds it: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> marks_dir() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return std::nullopt;
  }
  return base + "/ru.ilvara.control/held-jobs";
}

// Job numbers belong to one server: its address and port, in the characters a file name allows.
std::string server_prefix() {
  std::string s = std::string(cupsServer()) + "_" + std::to_string(ippPort());
  for (char& c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!plain) c = '_';
  }
  return s + "-";
}

bool make_dirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string job_uri(int job) { return "ipp://localhost/jobs/" + std::to_string(job); }

// Cancels `job` if it is still held and was created no later than its mark: a mark older than its
// job belongs to an earlier job of the same number (a server whose numbering started again).
// True when the mark has nothing more to watch.
bool cancel_if_held(http_t* http, int job, std::time_t marked) {
  ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, "", job);
  static const char* const kWanted[] = {"job-state", "time-at-creation"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/jobs/");
  const ipp_status_t status = cupsLastError();
  int state = 0;
  std::time_t created = 0;
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
  if (ipp_attribute_t* a = ippFindAttribute(response, "time-at-creation", IPP_TAG_INTEGER)) created = ippGetInteger(a, 0);
  ippDelete(response);
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return true;  // gone with its server's history
  if (!ipp_ok(status)) return false;
  if (state != IPP_JSTATE_HELD || created > marked + 1) return true;

  ippDelete(cupsDoRequest(http, job_request(IPP_OP_CANCEL_JOB, "", job), "/jobs/"));
  const ipp_status_t cancelled = cupsLastError();
  return ipp_ok(cancelled) || cancelled == IPP_STATUS_ERROR_NOT_POSSIBLE || cancelled == IPP_STATUS_ERROR_NOT_FOUND;
}

}  // namespace

ipp_t* job_request(ipp_op_t op, const std::string& printer_uri, int job) {
  ipp_t* request = ippNewRequest(op);
  if (printer_uri.empty()) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job_uri(job).c_str());
  } else {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri.c_str());
    if (job > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  }
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

HoldMark::~HoldMark() {
  // Not cleared: the job's fate is open, and the file stays for the next start to look at.
  if (fd_ >= 0) ::close(fd_);
}

void HoldMark::take(int job) {
  clear();
  const std::optional<std::string> dir = marks_dir();
  if (!dir || !make_dirs(*dir)) return;
  const std::string path = *dir + "/" + server_prefix() + std::to_string(job) + ".hold";
  // The file may be one that a cleaner is about to remove: hold the lock on the name that is there.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat held {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      ::futimens(fd, nullptr);  // a mark is never older than its job
      fd_ = fd;
      path_ = path;
      return;
    }
    ::close(fd);
  }
}

void HoldMark::clear() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

void cancel_abandoned_jobs() {
  static std::mutex lock;
  static std::set<std::string> swept;
  const std::string prefix = server_prefix();
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!swept.insert(prefix).second) return;
  }
  const std::optional<std::string> dir = marks_dir();
  if (!dir) return;
  DIR* d = ::opendir(dir->c_str());
  if (d == nullptr) return;
  const std::uint32_t last_error = t_last_error;  // the sweep is no part of the caller's call
  std::optional<Lease> http;  // a connection of its own, made only when there is a mark to look at
  const auto connected = [&http] { return static_cast<bool>(http ? *http : http.emplace()); };
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 5, 5, ".hold") != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const std::string path = *dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat st {};
    // A lock that cannot be had belongs to a live process that is still sending its job.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0 &&
        connected() && cancel_if_held(http->get(), std::stoi(digits), st.st_mtime)) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
  t_last_error = last_error;
}

}  // namespace ilvara::printer::cups
