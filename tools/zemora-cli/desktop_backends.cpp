#include "desktop_backends.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

namespace zem::cli {

namespace {

// The module's path beside the running executable, or "" when the
// executable's own path cannot be read.
std::string module_path() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  return dir + ZEM_CLI_DESKTOP_MODULE;
}

void say_unavailable(const std::string& why) {
  const std::string line = fmt::format("zemora-cli: desktop-session services are not available: {}\n", why);
  (void)!::write(2, line.data(), line.size());
}

}  // namespace

void provide_desktop_backends_late(ipc::AppHandle& app, std::size_t notification_list_cap) {
  app.services().provide_late([notification_list_cap](ipc::TypeRegistry& services) {
    const std::string path = module_path();
    if (path.empty()) return say_unavailable("cannot find the program's own folder");
    // Never closed: the services it made live as long as the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return say_unavailable(::dlerror());
    using Entry = void (*)(ipc::TypeRegistry&, std::size_t);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, ZEM_CLI_DESKTOP_ENTRY));
    if (!entry) return say_unavailable(fmt::format("{} has no {}", ZEM_CLI_DESKTOP_MODULE, ZEM_CLI_DESKTOP_ENTRY));
    entry(services, notification_list_cap);
  });
}

}  // namespace zem::cli
