/*
 * Records each dispatch as one file named after its id, so that the same id cannot be recorded
 * twice. record_dispatch finds the entry's path, makes missing directories, creates the file
 * exclusively, then flushes the file and every directory that gained a name. Failures before the
 * entry exists come back as rejected; an entry that already exists or cannot be confirmed on disk
 * comes back as unknown. A JournalFault callback can make individual steps fail.
 */
#include "journal.h"

#include <cstdlib>
#include <system_error>

#include "matrix_messages.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ilvara::matrix {
namespace fs = std::filesystem;

namespace {

constexpr char kAppId[] = "ru.ilvara.control";
constexpr char kJournalDir[] = "matrix-dispatch";

// Lowers ASCII letters only, independent of locale, so ids that differ just in case share one
// entry.
std::string normalised(std::string_view id) {
  std::string d(id);
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return d;
}

// The step's fault, if the seam gives one.
int fault_of(const JournalFault& fault, JournalStep step, const fs::path& path) { return fault ? fault(step, path) : 0; }

// Kept apart because record_dispatch turns exists into an unknown outcome but failed into a
// rejected one.
enum class Created { ok, exists, failed };

#ifdef _WIN32

class EntryFile {
 public:
  explicit EntryFile(const JournalFault& fault) : fault_(fault) {}
  Created create(const fs::path& path) {
    path_ = path;
    // A nonzero fault stands in for the Windows error code and skips the real call, so
    // ERROR_FILE_EXISTS yields exists.
    DWORD e = fault_of(fault_, JournalStep::create_entry, path);
    if (e == 0) {
      h_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h_ != INVALID_HANDLE_VALUE) return Created::ok;
      e = GetLastError();
    }
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Created::exists : Created::failed;
  }
  bool write_and_flush(const std::string& content) {
    DWORD written = 0;
    if (fault_of(fault_, JournalStep::write_entry, path_) != 0 ||
        !WriteFile(h_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
      return false;
    }
    return fault_of(fault_, JournalStep::flush_entry, path_) == 0 && FlushFileBuffers(h_) != 0;
  }
  ~EntryFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

 private:
  const JournalFault& fault_;
  fs::path path_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// NTFS keeps the directory entry with the file's own flush.
bool flush_directory(const fs::path&, const JournalFault&) { return true; }

#else

// The destructor only closes the descriptor. An entry whose write failed stays on disk, so a later
// call with the same id gets exists.
class EntryFile {
 public:
  explicit EntryFile(const JournalFault& fault) : fault_(fault) {}
  Created create(const fs::path& path) {
    path_ = path;
    if (const int e = fault_of(fault_, JournalStep::create_entry, path)) return e == EEXIST ? Created::exists : Created::failed;
    // O_EXCL makes the existence check and the creation one atomic step: of two processes racing
    // on an id, one gets ok and the other exists.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return Created::ok;
    return errno == EEXIST ? Created::exists : Created::failed;
  }
  bool write_and_flush(const std::string& content) {
    if (fault_of(fault_, JournalStep::write_entry, path_) != 0) return false;
    std::size_t done = 0;
    // write may accept only part of the content, so the loop resumes at done; an interrupted call
    // is repeated, and a zero-byte result counts as failure.
    while (done < content.size()) {
      const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return fault_of(fault_, JournalStep::flush_entry, path_) == 0 && ::fsync(fd_) == 0;
  }
  ~EntryFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  const JournalFault& fault_;
  fs::path path_;
  int fd_ = -1;
};

// Flushes a directory, so that the names in it survive a crash; true when the system confirms it.
bool flush_directory(const fs::path& dir, const JournalFault& fault) {
  if (fault_of(fault, JournalStep::flush_directory, dir) != 0) return false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

#endif

// The nearest of `dir` and its parents that exists now; the ones below it are about to be made.
fs::path first_existing(fs::path dir) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be queried counts as absent and the search
  // moves up. It ends at the root, which is its own parent, or when a relative path has no parent
  // left.
  while (!fs::exists(dir, ec)) {
    fs::path up = dir.parent_path();
    if (up.empty() || up == dir) break;
    dir = std::move(up);
  }
  return dir;
}

}  // namespace

std::optional<fs::path> user_data_dir() {
#ifdef _WIN32
  PWSTR path = nullptr;
  std::optional<fs::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path && *path) {
    result = fs::path(path);
  }
  // Needed whether or not the lookup succeeded; a null pointer is accepted.
  CoTaskMemFree(path);
  return result;
#else
  // An unset, empty or relative value is skipped in favour of HOME, so the journal's place never
  // depends on the working directory.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
#endif
}

Result<fs::path, PrintFailure> resolve_journal_dir() {
  const auto base = user_data_dir();
  if (!base) return err(rejected(msg::kJournalDirUnknown));
  return *base / kAppId / kJournalDir;
}

// The first two characters choose the shard: "AB12" gives ab/ab12.dispatch under the journal.
fs::path journal_entry(const fs::path& journal, std::string_view dispatch_id) {
  const std::string d = normalised(dispatch_id);
  return journal / d.substr(0, 2) / (d + ".dispatch");
}

Result<Unit, PrintFailure> record_dispatch(const fs::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256,
                                           const JournalFault& fault) {
  const fs::path entry = journal_entry(journal, dispatch_id);
  const fs::path shard = entry.parent_path();

  // Must be taken before create_directories; afterwards the whole path exists and the loop below
  // could not tell which directories are new.
  const fs::path existing = first_existing(shard);
  std::error_code ec;
  if (fault_of(fault, JournalStep::make_directories, shard) != 0) return err(rejected(msg::kJournalOpen));
  fs::create_directories(shard, ec);
  if (ec) return err(rejected(msg::kJournalOpen));

  EntryFile file(fault);
  switch (file.create(entry)) {
    case Created::exists:
      return err(unknown(msg::kAlreadyDispatched));
    case Created::failed:
      return err(rejected(msg::kJournalSave));
    case Created::ok:
      break;
  }

  std::string content;
  content.reserve(intent_id.size() + payload_sha256.size() + 2);
  content.append(intent_id).append("\n").append(payload_sha256).append("\n");
  // The content is flushed before the name in the shard, and the first failure skips the remaining
  // flushes. If only /data existed for shard /data/j/ab, the loop flushes /data/j, then /data, and
  // stops.
  bool durable = file.write_and_flush(content) && flush_directory(shard, fault);
  // Directories made just now (a shard, on a new machine the journal and the folders above it):
  // each one's name must be kept as well, in the directory that holds it, up to one that existed.
  for (fs::path dir = shard; durable && dir != existing; dir = dir.parent_path()) durable = flush_directory(dir.parent_path(), fault);
  // The entry may already be on disk, so the result is unknown, not rejected.
  if (!durable) return err(unknown(msg::kJournalUnconfirmed));
  return Unit{};
}

}  // namespace ilvara::matrix
