// Putting a downloaded package in the program's place. The package is written to a temporary file
// beside the program (same file system, so the final step is one rename), checked against the
// build's key and the offered version, and only then renamed over the program file. The running
// process keeps its old file open; nothing of the old program changes before the rename, and the
// temporary file never outlives a failure.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "signing/minisign.h"
#include "updater/fetch.h"

namespace ilvara::host::updater {

class StagedPackage {
 public:
  StagedPackage(std::filesystem::path program, std::filesystem::path staged);
  ~StagedPackage();  // removes the staged file unless it replaced the program
  StagedPackage(const StagedPackage&) = delete;
  StagedPackage& operator=(const StagedPackage&) = delete;

  const std::filesystem::path& path() const { return staged_; }

  // One rename over the program file, then the directory is flushed; why not, on failure.
  std::optional<std::string> replace_program();

 private:
  std::filesystem::path program_, staged_;
  bool replaced_ = false;
};

// Writes the bytes that `download` hands to its sink into a temporary file beside `program`, then
// checks them: the signature file must verify with `key`, and its trusted comment must name
// exactly `version` ("version:X"). The staged file gets the program's permissions (executable).
using Download = std::function<std::optional<std::string>(const Sink& sink)>;
std::variant<std::unique_ptr<StagedPackage>, std::string> stage_package(const std::filesystem::path& program,
                                                                       const signing::PublicKey& key,
                                                                       std::string_view signature_file,
                                                                       std::string_view version,
                                                                       const Download& download);

// The same download and checks for a package that the system's package tool installs (the .deb of an
// installed copy): written to a new file in `directory` whose name ends in `suffix`, never executable.
// The file goes when the StagedPackage does.
std::variant<std::unique_ptr<StagedPackage>, std::string> stage_download(const std::filesystem::path& directory,
                                                                        std::string_view suffix,
                                                                        const signing::PublicKey& key,
                                                                        std::string_view signature_file,
                                                                        std::string_view version,
                                                                        const Download& download);

// True when `program` is the installed package's (PREFIX/bin/ilvara-control beside the package's desktop
// entry in PREFIX/share/applications): such a copy is updated by the system's package tool, never in place.
bool installed_by_package(const std::filesystem::path& program);

// The file this process was started from (its path now, as the kernel knows it).
std::optional<std::filesystem::path> running_program();

}  // namespace ilvara::host::updater
