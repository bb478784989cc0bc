// Installing a missing agent tool globally with npm, then locating it.
#pragma once

#include <chrono>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace zem::agents {

struct AgentToolPackage {
  std::string_view id;          // what the web views send
  std::string_view package;     // the npm package
  std::string_view executable;  // the short name it installs
};

// "codex", "gemini", "claude-code" (exact); nullptr for anything else.
const AgentToolPackage* find_agent_tool_package(std::string_view id);

// `cli_installer_npm_available`.
bool npm_available();

// npm's run is bounded (a stuck install would hold every synchronous
// command behind it); the limit is generous.
inline constexpr std::chrono::minutes kNpmInstallLimit{30};

// `cli_install`: `npm install -g PKG --allow-scripts=PKG`, then the tool is
// located on the rebuilt PATH (or in its known install places) and asked
// for its version: {ok, tool, package, path, version, log}.
Result<Json> install_agent_tool(std::string_view id, std::chrono::milliseconds limit,
                                std::chrono::milliseconds probe_limit);

}  // namespace zem::agents
