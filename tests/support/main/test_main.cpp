// The main of every test binary. It ends the process with _exit once the
// tests have run: background threads of the program under test (runtime
// workers, the child supervisor, detached hook threads) may still hold the
// application then, and letting static destructors run under them makes a
// passing run abort at exit now and then.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(rc);
}
