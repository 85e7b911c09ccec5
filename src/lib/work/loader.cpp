#include "work/loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

// The module's bytes, placed in the program by embedded_module.cpp. They stay on disk until loaded.
extern "C" __attribute__((visibility("hidden"))) const unsigned char ilvara_work_module_begin[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char ilvara_work_module_end[];

namespace ilvara::host::work {
namespace {

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A memory file holding the module, sealed against any change before it is loaded.
std::variant<int, std::string> module_file() {
  const int fd = ::memfd_create("ilvara-control-work", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return system_error("memfd_create");
  const unsigned char* at = ilvara_work_module_begin;
  while (at < ilvara_work_module_end) {
    const ssize_t n = ::write(fd, at, static_cast<size_t>(ilvara_work_module_end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = system_error("write");
      ::close(fd);
      return why;
    }
    at += n;
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    std::string why = system_error("F_ADD_SEALS");
    ::close(fd);
    return why;
  }
  return fd;
}

std::variant<const Api*, std::string> open_module() {
  auto file = module_file();
  if (auto* why = std::get_if<std::string>(&file)) return "the work module cannot be written: " + *why;
  const int fd = std::get<int>(file);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);  // the mapping keeps the file
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return std::string("the work module cannot be loaded: ") + (why ? why : "unknown error");
  }
  using Entry = const Api* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
  const Api* api = entry ? entry() : nullptr;
  if (api == nullptr || api->version != kApiVersion) return std::string("the work module does not match this program");
  return api;  // never unloaded: its threads and the libraries it opened live as long as the process
}

}  // namespace

std::variant<const Api*, std::string> load() {
  static std::optional<std::variant<const Api*, std::string>> loaded;
  if (!loaded) loaded = open_module();
  return *loaded;
}

}  // namespace ilvara::host::work
