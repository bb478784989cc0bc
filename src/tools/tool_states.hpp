// States of the tool environment: connected tool servers and project-script runs.
#pragma once

#include <string_view>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/process_table.hpp"

namespace zem::tools {

class McpConnection;  // a live tool-server child with its JSON-RPC link (tools/mcp_client.hpp)

// The connected servers by (trimmed) name. The lock is held for lookups and
// for the replace-terminate-insert of a connect, never while a request waits.
struct McpState {
  static constexpr std::string_view kStateName = "McpState";
  std::mutex mu;
  std::map<std::string, std::shared_ptr<McpConnection>> servers;
};

// Project-script runs by call id.
struct DevRunnerState {
  static constexpr std::string_view kStateName = "DevRunnerState";
  ProcessTable runs;
};

}  // namespace zem::tools
