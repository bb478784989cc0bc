// The zemora executable: start-up, then the desktop host's event loop.
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ipc/event_sink.hpp"
#include "shell/panic_hook.hpp"
#include "shell/startup.hpp"
#include "shell/startup_log.hpp"

#ifdef ZEM_HAVE_DESKTOP
#include "platform/linux/desktop_main.hpp"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

#ifdef ZEM_HAVE_DESKTOP
  return zem::desktop::desktop_main(args);
#else
  using namespace zem::shell;
  if (args.size() >= 3 && args[1] == kErrorBoxFlag) {
    // This build has no dialog toolkit: the box text goes to standard error.
    std::string text = args[2] + "\n";
    (void)!::write(2, text.data(), text.size());
    return 0;
  }
  StartupResult startup = run_startup_steps(args, StartupHooks{});
  auto app = build_application_handle(std::make_shared<zem::ipc::NullEventSink>(),
                                      startup.initial_workspace);
  const std::string error = "the desktop host is not part of this build";
  append_startup_log(fmt::format("builder: build failed: {}", error));
  show_error_box(build_failure_box_text(error));
  return 1;
#endif
}
