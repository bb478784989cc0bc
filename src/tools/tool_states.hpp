// States of the tool environment: connected tool servers and project-script runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/process_table.hpp"

namespace zem {

class McpConnection;  // a live tool-server child with its JSON-RPC link

struct McpState {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<McpConnection>> servers;
};

struct DevRunnerState {
  ProcessTable runs;
};

}  // namespace zem
