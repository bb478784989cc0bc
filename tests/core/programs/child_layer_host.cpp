// Starts a small process tree through the child-process layer and waits to
// be killed: `child_layer_host PIDFILE`. The tree: a shell (direct child), a
// sleep in its group, and a descendant that left the session by
// double-forking. Each writes its pid to PIDFILE; "ready" goes to stdout
// once all three are there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string pidfile = argv[1];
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
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(pidfile);
    int lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    if (lines >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) ::pause();
}
