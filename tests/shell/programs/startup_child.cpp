// Runs the start-up steps that need no window, then registers the states and
// prints the active workspace root the states start with.
#include <cstdio>

#include "app/application.hpp"
#include "shell/startup.hpp"
#include "guard/workspace_state.hpp"

using namespace zem::guard;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = zem::shell::run_startup_steps(args, {});
  auto app = zem::app::build_application(nullptr, result.initial_workspace);
  auto ws = app->states().get<zem::guard::ActiveWorkspaceState>();
  auto root = ws->root();
  std::printf("root=%s\n", root ? root->c_str() : "<none>");
  return 0;
}
