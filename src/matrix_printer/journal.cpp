/*
 * Records a dispatch on disk and makes sure the record lasts before the caller goes on. Creating
 * the entry file exclusively is the deciding step: of several calls with one dispatch id, just one
 * can create it. Failures before that step are reported as rejected, and an existing entry or a
 * failed write or flush as unknown. Entries are not removed here, so a dispatch id stays used even
 * when its record could not be confirmed.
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

// Only ASCII letters change, so the result does not depend on the locale, and an id in upper or
// lower case leads to the same entry.
std::string normalised(std::string_view id) {
  std::string d(id);
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return d;
}

#ifdef _WIN32

enum class Created { ok, exists, failed };

class EntryFile {
 public:
  Created create(const fs::path& path) {
    // CREATE_NEW tests and creates in one step; a separate existence check would let two processes
    // both go on.
    h_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ != INVALID_HANDLE_VALUE) return Created::ok;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? Created::exists : Created::failed;
  }
  bool write_and_flush(const std::string& content) {
    DWORD written = 0;
    if (!WriteFile(h_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
      return false;
    }
    return FlushFileBuffers(h_) != 0;
  }
  ~EntryFile() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

#else

// An existing entry is kept apart from other failures because record_dispatch answers it as
// unknown, not rejected.
enum class Created { ok, exists, failed };

class EntryFile {
 public:
  Created create(const fs::path& path) {
    // O_EXCL makes an existing name an error in the same step that would create it.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) return Created::ok;
    return errno == EEXIST ? Created::exists : Created::failed;
  }
  bool write_and_flush(const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
      // A signal before any byte was written is retried; a short write goes on from the bytes
      // already done.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd_) == 0;
  }
  ~EntryFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

#endif

// The nearest of `dir` and its parents that exists now; the ones below it are about to be made.
fs::path first_existing(fs::path dir) {
  std::error_code ec;
  while (!fs::exists(dir, ec)) {
    fs::path up = dir.parent_path();
    // Stops at the root, which is its own parent, or when a relative path has no parent left.
    if (up.empty() || up == dir) break;
    dir = std::move(up);
  }
  return dir;
}

}  // namespace

#ifdef _WIN32
// NTFS keeps the directory entry with the file's own flush.
bool flush_directory(const fs::path&) { return true; }
#else
// On POSIX, fsync on a file does not guarantee that its name in the directory is on disk, so the
// directory is flushed by itself.
bool flush_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
#endif

std::optional<fs::path> user_data_dir() {
#ifdef _WIN32
  PWSTR path = nullptr;
  std::optional<fs::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path && *path) {
    result = fs::path(path);
  }
  // Freed on failure too, as the shell call requires; a null pointer is allowed.
  CoTaskMemFree(path);
  return result;
#else
  // An empty or relative value is passed over, so the journal never depends on the current
  // directory.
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

fs::path journal_entry(const fs::path& journal, std::string_view dispatch_id) {
  const std::string d = normalised(dispatch_id);
  // An id starting "AB12" goes to "ab/ab12….dispatch", in a folder named by its first two
  // characters.
  return journal / d.substr(0, 2) / (d + ".dispatch");
}

Result<Unit, PrintFailure> record_dispatch(const fs::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256) {
  return record_dispatch(journal, intent_id, dispatch_id, payload_sha256, flush_directory);
}

Result<Unit, PrintFailure> record_dispatch(const fs::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256,
                                           const DirectoryFlush& flush) {
  const fs::path entry = journal_entry(journal, dispatch_id);
  const fs::path shard = entry.parent_path();

  // Must be found before create_directories, after which the shard itself exists. If only /d
  // existed and the shard is /d/j/ab, the flushes below cover /d/j/ab, /d/j and /d.
  const fs::path existing = first_existing(shard);
  std::error_code ec;
  fs::create_directories(shard, ec);
  if (ec) return err(rejected(msg::kJournalOpen));

  EntryFile file;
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
  // The content is flushed before the names that lead to it, and the first failure skips the
  // remaining flushes.
  bool durable = file.write_and_flush(content) && flush(shard);
  // Directories made just now (a shard, on a new machine the journal and the folders above it):
  // each one's name must be kept as well, in the directory that holds it, up to one that existed.
  for (fs::path dir = shard; durable && dir != existing; dir = dir.parent_path()) durable = flush(dir.parent_path());
  // The entry may or may not survive a crash, so this cannot be reported as a plain refusal.
  if (!durable) return err(unknown(msg::kJournalUnconfirmed));
  return Unit{};
}

}  // namespace ilvara::matrix
