// Raises one kind of fatal error, chosen by argv[1], after installing the
// fatal-error hook the way start-up does.
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "shell/panic_hook.hpp"
#include "shell/startup_log.hpp"

using namespace zem;

namespace {

int recurse(int depth) {
  if (depth < 0) return 0;
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  shell::append_startup_log("child started");
  shell::install_panic_hook();
  if (argc > 2) shell::set_error_box_program(argv[2]);

  if (mode == "panic-main") panic("broken invariant on main");
  if (mode == "teardown") panic("cannot move state from Destroyed");
  if (mode == "teardown-inside") panic("event loop: cannot move state from Destroyed (closing)");
  if (mode == "no-message") raise_fatal_error(FatalErrorInfo{"src/x.cpp:1:2", ""});
  if (mode == "segv") {
    volatile int* p = nullptr;
    *p = 1;
  }

  Runtime rt;
  if (mode == "panic-worker") rt.spawn([] { panic("broken invariant on a worker"); });
  if (mode == "exception-worker") rt.spawn([] { throw std::runtime_error("boom"); });
  if (mode == "stack-overflow") rt.spawn([] { recurse(0); });
  std::this_thread::sleep_for(std::chrono::seconds(20));
  return 3;  // the fatal error did not end the process
}
