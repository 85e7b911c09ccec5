#include "updater/host_effects.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app_identity.h"
#include "updater/install.h"

namespace ilvara::host::updater {
namespace fs = std::filesystem;
namespace {

// Runs the new program in this process's place, with the arguments this one was started with.
std::optional<std::string> restart(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  const std::string why = std::string("cannot start the new program: ") + std::strerror(errno);
  std::fprintf(stderr, "%s\n", why.c_str());
  return why;
}

// The package tool on the package file; it asks the user (pkexec) and may take minutes.
std::optional<std::string> run_package_tool(const std::vector<std::string>& tool, const fs::path& package) {
  std::vector<char*> argv;
  for (const auto& a : tool) argv.push_back(const_cast<char*>(a.c_str()));
  std::string file = package.string();
  argv.push_back(file.data());
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err, &status, &error)) {
    std::string why = std::string("cannot start ") + tool.front() + ": " + error->message;
    g_error_free(error);
    return why;
  }
  std::string output = err ? err : "";
  g_free(err);
  if (!g_spawn_check_wait_status(status, &error)) {
    std::string why = tool.front() + " did not install " + file + ": " + error->message;
    g_error_free(error);
    if (!output.empty()) std::fprintf(stderr, "%s", output.c_str());
    return why;
  }
  return std::nullopt;
}

}  // namespace

bool runs_from_package() {
  const auto program = running_program();
  return program && installed_by_package(*program);
}

Effects host_effects(HostSetup setup) {
  Effects effects;
  const Trust trust{setup.ca_file};
  effects.fetch = [trust](const std::string& url, const FetchLimits& limits, const Sink& sink, const Progress& progress) {
    return https_get(url, limits, trust, sink, progress);
  };
  effects.program = [] { return running_program(); };
  effects.restart = [args = setup.launch_args](const fs::path& program) { return restart(program, args); };
  effects.gate = setup.gate;
  // An installed copy is the package's: the signed .deb goes to the system's package tool, which
  // replaces the program's files; the copy of a build tree is replaced in place.
  if (runs_from_package()) {
    effects.download_dir = fs::path(g_get_user_cache_dir()) / identity::kIdentifier / "updates";
    effects.system_install = [tool = setup.package_tool](const fs::path& package) {
      return run_package_tool(tool, package);
    };
  }
  return effects;
}

}  // namespace ilvara::host::updater
