// Held jobs: their holders' marks, and the cancelling of the jobs whose holders are gone.
#include "backends/cups/holds.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "backends/cups/connection.h"
#include "backends/cups/errors.h"

namespace ilvara::printer::cups {
namespace {

constexpr std::size_t kTokenDigits = 32;
constexpr char kMarkSuffix[] = ".hold";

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

std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// This machine, user and marks directory: only the jobs of this place can be judged by its marks
// (another computer printing to the same server keeps its marks elsewhere).
std::string place_of(const std::string& dir) {
  std::string machine;
  std::ifstream("/etc/machine-id") >> machine;
  if (machine.empty()) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    machine = host;
  }
  const std::string key = machine + '\n' + std::to_string(::getuid()) + '\n' + dir;
  std::uint64_t h = 14695981039346656037u;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211u;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(h >> (56 - 8 * i));
  return hex(bytes, sizeof bytes);
}

std::optional<std::string> new_token() {
  unsigned char bytes[kTokenDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return hex(bytes, sizeof bytes);
}

bool is_token(const std::string& s) {
  return s.size() == kTokenDigits && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool make_dirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::uint32_t file_error(int e) {
  return e == EACCES || e == EPERM || e == EROFS ? win::kErrorAccessDenied : win::kErrorGenFailure;
}

std::string job_uri(int job) { return "ipp://localhost/jobs/" + std::to_string(job); }

// A holder's mark, as a sweep finds it: locked by a live holder, or gone with its holder (the file
// missing, or one that this sweep now holds locked).
struct Verdict {
  bool alive = false;
  int fd = -1;  // the dead holder's mark, locked here
};

Verdict judge(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {errno != ENOENT, -1};  // unreadable: not ours to judge
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {false, fd};
  ::close(fd);
  return {true, -1};
}

// The held jobs of ours on the server: job id -> holder token, for jobs marked in `place`.
std::optional<std::map<int, std::string>> held_jobs(http_t* http, const std::string& place) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  static const char* const kWanted[] = {"job-id", "job-state", kHolderAttribute};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  const ipp_status_t status = cupsLastError();
  if (!ipp_ok(status) && status != IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    return std::nullopt;
  }
  std::map<int, std::string> jobs;
  const std::string ours = place + "-";
  // One group per job; a job's attributes end at the next separator.
  int id = 0, state = 0;
  std::string holder;
  const auto end_job = [&] {
    if (id > 0 && state == IPP_JSTATE_HELD && holder.compare(0, ours.size(), ours) == 0 &&
        is_token(holder.substr(ours.size()))) {
      jobs[id] = holder.substr(ours.size());
    }
    id = state = 0;
    holder.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    if (ippGetGroupTag(a) != IPP_TAG_JOB) {
      end_job();
      continue;
    }
    const char* name = ippGetName(a);
    if (name == nullptr) {
      end_job();
    } else if (std::string_view(name) == "job-id") {
      id = ippGetInteger(a, 0);
    } else if (std::string_view(name) == "job-state") {
      state = ippGetInteger(a, 0);
    } else if (std::string_view(name) == kHolderAttribute) {
      if (const char* v = ippGetString(a, 0, nullptr)) holder = v;
    }
  }
  end_job();
  ippDelete(response);
  return jobs;
}

// Cancels `job` if it is still held for `holder` (the list it was found in may be old: its holder
// may have released it since). True when nothing of it is left to watch.
bool cancel_if_held(http_t* http, int job, const std::string& holder) {
  ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, "", job);
  static const char* const kWanted[] = {"job-state", kHolderAttribute};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/jobs/");
  const ipp_status_t status = cupsLastError();
  int state = 0;
  std::string named;
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
  if (ipp_attribute_t* a = ippFindAttribute(response, kHolderAttribute, IPP_TAG_ZERO)) {
    if (const char* v = ippGetString(a, 0, nullptr)) named = v;
  }
  ippDelete(response);
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return true;  // gone with its server's history
  if (!ipp_ok(status)) return false;
  if (state != IPP_JSTATE_HELD || named != holder) return true;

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
  // Not removed: the job's fate is open, and the unlocked mark tells the next sweep so.
  if (fd_ >= 0) ::close(fd_);
}

bool HoldMark::take() {
  clear();
  const std::optional<std::string> dir = marks_dir();
  if (!dir) return fail(win::kErrorFileNotFound);
  if (!make_dirs(*dir)) return fail(file_error(errno));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::optional<std::string> token = new_token();
    if (!token) return fail(win::kErrorGenFailure);
    const std::string path = *dir + "/" + *token + kMarkSuffix;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(file_error(errno));
    }
    // A sweep may have found the new file unlocked and removed it before the lock was had here.
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      fd_ = fd;
      path_ = path;
      holder_ = place_of(*dir) + "-" + *token;
      return true;
    }
    ::close(fd);
  }
  return fail(win::kErrorGenFailure);
}

void HoldMark::clear() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  holder_.clear();
}

void cancel_abandoned_jobs() {
  const std::optional<std::string> dir = marks_dir();
  if (!dir) return;
  const std::uint32_t last_error = t_last_error;  // the sweep is no part of the caller's call
  const std::string place = place_of(*dir);
  std::set<std::string> kept;  // tokens whose marks still have a job to watch
  {
    Lease http;
    const std::optional<std::map<int, std::string>> jobs = http ? held_jobs(http.get(), place) : std::nullopt;
    if (!jobs) {
      t_last_error = last_error;
      return;  // nothing known about the server: every mark stays
    }
    for (const auto& [job, token] : *jobs) {
      const Verdict v = judge(*dir + "/" + token + kMarkSuffix);
      if (v.alive || !cancel_if_held(http.get(), job, place + "-" + token)) {
        kept.insert(token);
      } else if (v.fd >= 0) {
        ::unlink((*dir + "/" + token + kMarkSuffix).c_str());
      }
      if (v.fd >= 0) ::close(v.fd);
    }
  }
  // Marks that nobody holds and no held job names: left by holders that died after their job ended.
  if (DIR* d = ::opendir(dir->c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      const std::size_t n = sizeof kMarkSuffix - 1;
      if (name.size() != kTokenDigits + n || name.compare(kTokenDigits, n, kMarkSuffix) != 0) continue;
      const std::string token = name.substr(0, kTokenDigits);
      if (!is_token(token) || kept.count(token)) continue;
      const Verdict v = judge(*dir + "/" + name);
      if (v.fd < 0) continue;
      ::unlink((*dir + "/" + name).c_str());
      ::close(v.fd);
    }
    ::closedir(d);
  }
  t_last_error = last_error;
}

}  // namespace ilvara::printer::cups
