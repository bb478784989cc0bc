// Operating-system error texts in one form everywhere:
// "No such file or directory (os error 2)".
#pragma once

#include <cerrno>
#include <string>

namespace zem {

std::string os_error_text(int err);
inline std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace zem
