// Running renders and the render ids marked cancelled.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "core/process_table.hpp"

namespace zem {

struct FfmpegState {
  ProcessTable renders;
  std::mutex cancelled_mu;
  std::set<std::string, std::less<>> cancelled;
};

}  // namespace zem
