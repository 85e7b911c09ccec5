// What the updater does to this computer when it runs in the window: HTTPS downloads, the program
// file, the restart, and for a copy installed by the package, the system's package tool.
#pragma once

#include <string>
#include <vector>

#include "print_gate.h"
#include "updater/updater.h"

namespace ilvara::host::updater {

struct HostSetup {
  std::vector<std::string> launch_args;  // the restart's arguments, the program's own first
  std::string ca_file;                   // empty: the system's certificate authorities
  // The command that installs a package file (its path is appended): the user is asked first.
  std::vector<std::string> package_tool = {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y"};
  PrintGate* gate = nullptr;
};

Effects host_effects(HostSetup setup);

// True when this process runs from the installed package's files (installed_by_package). Such a copy
// takes the manifest's "<platform>-deb" entry (e.g. "linux-x86_64-deb": the signed .deb) instead of
// the program file that a build-tree copy takes under "<platform>".
bool runs_from_package();
inline constexpr char kPackagePlatformSuffix[] = "-deb";

}  // namespace ilvara::host::updater
