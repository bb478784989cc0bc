// Runs the start-up steps that need no window, then registers the states and
// prints the active workspace root the states start with.
#include <cstdio>

#include "shell/startup.hpp"
#include "workspace/workspace_state.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = zem::shell::run_startup_steps(args, {});
  auto app = zem::shell::build_application_handle(nullptr, result.initial_workspace);
  auto ws = app->states().get<zem::ActiveWorkspaceState>();
  auto root = ws->root();
  std::printf("root=%s\n", root ? root->c_str() : "<none>");
  return 0;
}
