// The zemora executable: start-up, then the desktop host's event loop.
#include <string>
#include <vector>

#include "app/desktop/desktop_main.hpp"

int main(int argc, char** argv) {
  return zem::app::desktop::desktop_main(std::vector<std::string>(argv, argv + argc));
}
