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

// Flushes a directory, so that the names in it survive a crash; true when the system confirms it.
using DirectoryFlush = std::function<bool(const std::filesystem::path&)>;
bool flush_directory(const std::filesystem::path& dir);

Result<Unit, PrintFailure> record_dispatch(const std::filesystem::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256);
// The same with the directory flush given: the seam through which tests see every flush.
Result<Unit, PrintFailure> record_dispatch(const std::filesystem::path& journal, std::string_view intent_id,
                                           std::string_view dispatch_id, std::string_view payload_sha256,
                                           const DirectoryFlush& flush);

}  // namespace ilvara::matrix
