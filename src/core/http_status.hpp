// HTTP status codes as messages show them.
#pragma once

#include <string>

namespace zem {

// "416 Range Not Satisfiable", "404 Not Found", "599 <unknown status code>".
std::string http_status_text(long status);

}  // namespace zem
