// A stand-in application for the memory commands: touches the number of
// MiB given as its first argument, optionally ignores SIGTERM ("stubborn"),
// writes "ready" and waits to be ended.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (argc > 2 && std::strcmp(argv[2], "stubborn") == 0) ::signal(SIGTERM, SIG_IGN);
  std::vector<char> block(static_cast<std::size_t>(mib) << 20);
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
