// One test of this binary run as its own process (output discarded), with
// one more environment variable that tells it what to do.
#pragma once

#include <sys/types.h>

#include <string>

namespace zem::test {

pid_t spawn_test_process(const std::string& test_name, const std::string& variable, const std::string& value);

}  // namespace zem::test
