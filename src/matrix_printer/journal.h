// The dispatch journal: one file per dispatch, created before the printer is touched, so that a
// dispatch can reach a printer at most once across calls, crashes and restarts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "result.h"

namespace ilvara::matrix {

// The per-user data directory: $XDG_DATA_HOME, else ~/.local/share (POSIX); Local AppData (Windows).
std::optional<std::filesystem::path> user_data_dir();

// <data dir>/ru.ilvara.control/matrix-dispatch; nothing is created here.
Result<std::filesystem::path, PrintFailure> resolve_journal_dir();

// The entry's path for a dispatch: J/<shard>/<lower-case id>.dispatch.
std::filesystem::path journal_entry(const std::filesystem::path& journal, std::string_view dispatch_id);

// The file-system steps of recording a dispatch. The seam through which tests see each step and
// make it fail: called before the step with the path it works on, it answers an error number
// (errno on POSIX, a Windows error code on Windows) for the step to fail with as the system would
// have failed it, or 0 to run it. Directories are flushed on POSIX only.
enum class JournalStep { make_directories, create_entry, write_entry, flush_entry, flush_directory };
using JournalFault = std::function<int(JournalStep, const std::filesystem::path&)>;

Result<Unit, PrintFailure> record_dispatch(const std::filesystem::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256,
                                           const JournalFault& fault = {});

}  // namespace ilvara::matrix
