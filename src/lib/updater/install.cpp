/*
 * Puts an update on disk and lets it count only once its signature and signed version are checked.
 * Both staging functions create a uniquely named file, hand its descriptor to the shared download
 * and check step, and return a StagedPackage that owns the file. A program update is staged beside
 * the program and later renamed over it; a package for the system's tool is staged in a directory
 * of the caller's choice. Until a rename succeeds, destroying the StagedPackage deletes the file,
 * so failed attempts clean up after themselves.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "app_identity.h"

namespace ilvara::host::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `bytes` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal before any byte was written is no error; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a write that makes no progress would keep this loop
    // running for ever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A rename is an entry in the directory, so the directory itself is synced to make it last through
// a power cut. Best effort: nothing is reported.
void flush_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Staged files of earlier runs that ended before their rename (a crash, a power cut) would stay beside
// the program for good. Only names of our own pattern that nobody has written to for an hour go: a
// running download writes at least every 15 s or is given up, so it is never one of them.
void remove_abandoned_packages(const fs::path& program) {
  const std::string prefix = "." + program.filename().string() + ".update-";
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 6 is the length of mkstemp's random part. For a program named "app" the prefix is
    // ".app.update-", 12 characters, so only names of 18 characters that start with it match.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code stat_ec;
    // is_regular_file follows links, so links need their own test to be left alone.
    if (!it->is_regular_file(stat_ec) || it->is_symlink(stat_ec)) continue;
    const auto written = it->last_write_time(stat_ec);
    if (stat_ec || now - written < std::chrono::hours(1)) continue;
    fs::remove(it->path(), stat_ec);
  }
}

}  // namespace

StagedPackage::StagedPackage(fs::path program, fs::path staged)
    : program_(std::move(program)), staged_(std::move(staged)) {}

StagedPackage::~StagedPackage() {
  // After the rename the staged name no longer belongs to this object. A file from stage_download
  // goes here as well, so the object must outlive the tool that reads it.
  if (!replaced_) ::unlink(staged_.c_str());
}

// The rename swaps the name in one step, while a running process keeps its old file open. If it
// fails, `replaced_` stays false and the destructor removes the staged file.
std::optional<std::string> StagedPackage::replace_program() {
  if (::rename(staged_.c_str(), program_.c_str()) != 0) return errno_text("cannot replace " + program_.string());
  replaced_ = true;
  flush_directory(program_.parent_path());
  return std::nullopt;
}

namespace {

// Downloads into the open file `fd` (named by `staged`), then checks the signature and the signed version.
std::optional<std::string> download_and_check(int fd, const StagedPackage& staged, const signing::PublicKey& key,
                                              std::string_view signature_file, std::string_view version,
                                              const Download& download) {
  bool write_failed = false;
  const auto failure = download([&](std::string_view bytes) {
    if (!write_all(fd, bytes)) write_failed = true;
    return !write_failed;
  });
  // Sync and close come before any result is looked at, so the descriptor, which this function
  // owns, is closed on failed downloads too.
  const bool flushed = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (failure) return *failure;
  if (write_failed || !flushed || !closed) return errno_text("cannot write " + staged.path().string());

  // Checks the finished file by its path, after the close, rather than the bytes as they arrived.
  const signing::Verification v = signing::verify_file(key, signature_file, staged.path());
  if (!v.ok) return "the package's signature does not verify: " + v.error;
  // The signed comment fixes the version: an old signed build cannot be offered as a new one.
  const auto signed_as = signing::signed_version(v.trusted_comment);
  // The match is exact text: "1.2" does not pass for "1.2.0", and a comment without a version
  // fails.
  if (!signed_as || *signed_as != version) {
    return "the package is signed as version " + signed_as.value_or("(none)") + ", not " + std::string(version);
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<StagedPackage>, std::string> stage_package(const fs::path& program,
                                                                       const signing::PublicKey& key,
                                                                       std::string_view signature_file,
                                                                       std::string_view version,
                                                                       const Download& download) {
  struct stat current {};
  if (::stat(program.c_str(), &current) != 0 || !S_ISREG(current.st_mode)) {
    return errno_text("cannot read the program file " + program.string());
  }
  remove_abandoned_packages(program);
  // A hidden name in the program's own directory: same file system, so the rename is atomic.
  std::string pattern = (program.parent_path() / ("." + program.filename().string() + ".update-XXXXXX")).string();
  // mkstemp writes the chosen name back into `pattern`, which then names the real file.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno_text("cannot create a file beside " + program.string());
  auto staged = std::make_unique<StagedPackage>(program, fs::path(pattern));
  if (auto why = download_and_check(fd, *staged, key, signature_file, version, download)) return *why;
  // mkstemp creates the file with mode 0600, so the program's own permission bits are carried
  // over, plus execute for the owner: 0755 stays 0755, 0644 becomes 0744. This comes after the
  // checks, so an unverified download never gets the execute bit here.
  if (::chmod(staged->path().c_str(), (current.st_mode & 0777) | S_IXUSR) != 0) {
    return errno_text("cannot make " + staged->path().string() + " executable");
  }
  return staged;
}

std::variant<std::unique_ptr<StagedPackage>, std::string> stage_download(const fs::path& directory,
                                                                        std::string_view suffix,
                                                                        const signing::PublicKey& key,
                                                                        std::string_view signature_file,
                                                                        std::string_view version,
                                                                        const Download& download) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return "cannot create " + directory.string() + ": " + ec.message();
  std::string pattern = (directory / ("update-XXXXXX" + std::string(suffix))).string();
  // mkstemps needs the suffix length to find the X's before it: 4 for ".deb", as in
  // "update-XXXXXX.deb".
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return errno_text("cannot create a file in " + directory.string());
  // The program path is empty because this file is not meant for replace_program; callers use its
  // path.
  auto staged = std::make_unique<StagedPackage>(fs::path(), fs::path(pattern));
  if (auto why = download_and_check(fd, *staged, key, signature_file, version, download)) return *why;
  return staged;
}

// For /usr/bin/app the prefix is /usr, and the desktop entry must lie in /usr/share/applications.
// A lookup error counts as not installed.
bool installed_by_package(const fs::path& program) {
  std::error_code ec;
  const fs::path prefix = program.parent_path().parent_path();
  return program.parent_path().filename() == "bin" &&
         fs::is_regular_file(prefix / "share/applications" / (std::string(identity::kIdentifier) + ".desktop"), ec);
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  // The kernel's link names the executable whatever argv[0] or the working directory says.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace ilvara::host::updater
