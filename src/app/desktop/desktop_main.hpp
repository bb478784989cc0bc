// The desktop program: start-up, the host, the event loop.
#pragma once

#include <string>
#include <vector>

namespace zem::app::desktop {

int desktop_main(const std::vector<std::string>& args);

}  // namespace zem::app::desktop
