// The desktop program: start-up, the host, the event loop.
#pragma once

#include <string>
#include <vector>

namespace zem::desktop {

int desktop_main(const std::vector<std::string>& args);

}  // namespace zem::desktop
