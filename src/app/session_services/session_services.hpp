// The desktop-session backends behind their toolkit-free interfaces. A new
// backend is provided here once; both programs then have it.
#pragma once

#include <cstddef>

#include "ipc/type_registry.hpp"

namespace zem::app {

void provide_session_services(ipc::TypeRegistry& services, std::size_t notification_list_cap);

}  // namespace zem::app
