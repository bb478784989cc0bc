// Starts a small process tree through the child-process layer and waits to
// be killed: `child_layer_host PIDFILE`. The tree: a shell (direct child), a
// sleep in its group, and a descendant that left the session by
// double-forking. Each writes its pid to PIDFILE; "ready" goes to stdout
// once all three are there.
//
// `child_layer_host PIDFILE contained`: two contained runs instead, one that
// dies with the app and one that does not, each a shell and a descendant
// that left the session with a cleared environment; their pids go to
// PIDFILE.kill and PIDFILE.keep.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"

namespace {

int wait_for_lines(const std::string& file, int count) {
  int lines = 0;
  for (int i = 0; i < 500 && lines < count; ++i) {
    std::ifstream in(file);
    std::string line;
    lines = 0;
    while (std::getline(in, line)) ++lines;
    if (lines < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

int contained(const std::string& pidfile) {
  std::vector<std::shared_ptr<zem::ChildProcess>> runs;
  for (bool dies : {true, false}) {
    const std::string file = pidfile + (dies ? ".kill" : ".keep");
    zem::SpawnOptions options;
    options.argv = {"/bin/sh", "-c",
                    "echo $$ >> '" + file + "'\n"
                    "/usr/bin/python3 -c \"import os\n"
                    "if os.fork() == 0:\n"
                    "    os.setsid()\n"
                    "    open('" + file + "', 'a').write(str(os.getpid()) + '\\\\n')\n"
                    "    os.execve('/bin/sleep', ['sleep', '300'], {})\"\n"
                    "exec sleep 300\n"};
    options.env = zem::environment_with({});
    options.stdout_mode = zem::OutputMode::kNull;
    options.stderr_mode = zem::OutputMode::kNull;
    options.contain = true;
    options.die_with_app = dies;
    auto child = zem::ChildProcess::spawn(options);
    if (!child) {
      std::fprintf(stderr, "%s\n", child.message().c_str());
      return 1;
    }
    runs.push_back(*child);
    wait_for_lines(file, 2);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string pidfile = argv[1];
  if (argc > 2 && std::string(argv[2]) == "contained") return contained(pidfile);
  std::string script =
      "sleep 300 & echo $! >> '" + pidfile + "'\n"
      "/usr/bin/python3 -c \"import os,time\n"
      "if os.fork() == 0:\n"
      "    os.setsid()\n"
      "    if os.fork() == 0:\n"
      "        open('" + pidfile + "', 'a').write(str(os.getpid()) + '\\\\n')\n"
      "        time.sleep(300)\n"
      "    os._exit(0)\n"
      "os.wait()\"\n"
      "echo $$ >> '" + pidfile + "'\n"
      "exec sleep 300\n";
  zem::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  options.env = zem::environment_with({});
  options.stdout_mode = zem::OutputMode::kNull;
  options.stderr_mode = zem::OutputMode::kNull;
  options.sandbox = zem::SandboxLimits{};
  auto child = zem::ChildProcess::spawn(options);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.message().c_str());
    return 1;
  }
  wait_for_lines(pidfile, 3);
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}
