// The Model Context Protocol client: tool servers started as children that
// speak JSON-RPC 2.0 over their standard streams, one compact JSON object
// per line (members in ascending key order).
//
// Each connection has one reader task that hands replies to the requests
// waiting for them by id; requests are written one whole line at a time
// under the connection's stdin lock, within the request's time limit (a
// line the server did not take in time is finished before the next one, so
// the framing survives). Lines are capped at 64 MiB (a longer one is dropped
// and reading resumes at the next line end); invalid UTF-8 is decoded
// lossily. Terminating a server kills its whole process group (npx runs the
// real server as its child); so does the end of the app.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "tools/tool_states.hpp"

namespace zem::tools {

inline constexpr std::size_t kMcpMaxLineBytes = 64u << 20;
inline constexpr char kMcpProtocolVersion[] = "2024-11-05";
inline constexpr char kMcpClientName[] = "zemora";
inline constexpr char kMcpClientVersion[] = "1.7.0";

struct McpTimeouts {
  std::chrono::seconds handshake{15};  // initialize and tools/list
  std::chrono::seconds tool_call{60};
};

// One request waiting for its reply.
class McpReplySlot {
 public:
  void fill(Result<Json> outcome);
  void close();  // the server's output ended without a reply
  // nullopt when the time passed; an Error with `closed_text` when closed.
  std::optional<Result<Json>> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<Json>> outcome_;
  bool closed_ = false;
};

struct McpPending {
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<McpReplySlot>> slots;
  bool reader_done = false;
};

class McpConnection {
 public:
  std::shared_ptr<McpPending> pending = std::make_shared<McpPending>();

  std::mutex stdin_mu;
  UniqueFd stdin_fd;
  std::string unsent;  // the rest of a line a timed-out write left behind

  std::mutex child_mu;
  std::shared_ptr<ChildProcess> child;

  std::atomic<std::uint64_t> next_id{1};

  std::mutex tools_mu;
  std::vector<Json> tools;

  // Kills the server's process group and waits for it; errors are ignored.
  void terminate();
};

// Sends one request and waits for its outcome: the reply's result, or one of
// "Failed to write to MCP server: {}", "MCP request '{}' timed out after {}s.",
// "MCP server closed the connection before responding.", the server's error
// message ("MCP error" when it has none).
Result<Json> mcp_request(McpConnection& connection, std::string_view method, const Json& params,
                         std::chrono::seconds timeout);

struct McpConnectRequest {
  std::string name;
  std::string command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
};

// Starts, initializes and registers a server; answers its tool list.
Result<Json> mcp_connect(McpState& state, const McpConnectRequest& request, Executor& readers,
                         McpTimeouts timeouts = {});
Result<Json> mcp_call_tool(McpState& state, const std::string& server, const std::string& tool,
                           const Json& args, McpTimeouts timeouts = {});
Json mcp_list_tools(McpState& state, const std::optional<std::string>& server);
void mcp_disconnect(McpState& state, const std::string& name);

// Terminates every connected server (the app's orderly exit).
void mcp_disconnect_all(McpState& state);

}  // namespace zem::tools
