// Whether the agent tools are installed (where, which version) and signed
// in. Every failure here reads as "not installed", empty or null; nothing
// is written and the tools' own files are only read.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "core/json.hpp"

namespace zem::agents {

// The agent tools are large Node programs that may take many seconds to
// print their version (Gemini starts itself twice), so their probe waits
// longer than other tools' ("agent_version_probe_secs").
inline constexpr std::chrono::seconds kAgentVersionProbeLimit{30};

// {installed, path, version} for a tool's short name ("codex", "claude",
// "gemini"); the version is what `tool --version` printed, trimmed.
Json detect_agent_tool(std::string_view short_name, std::chrono::milliseconds probe_limit = kAgentVersionProbeLimit);

// `gemini_cli_detect`: the record above with `googleAccount`.
Json detect_gemini_tool(const std::filesystem::path& profile_folder,
                        std::chrono::milliseconds probe_limit = kAgentVersionProbeLimit);

// The Google account the Gemini tool is signed in with: the `active` member
// of .gemini/google_accounts.json, only while .gemini/settings.json selects
// "oauth-personal"; nullopt otherwise.
std::optional<std::string> gemini_google_account(const std::filesystem::path& profile_folder);

// The folder the tools keep their homes in: $HOME, else the empty path (the
// homes are then relative to the working folder).
std::filesystem::path agent_base_folder(const EnvLookup& env);

// {authed, home}: Codex's home is $CODEX_HOME (when not blank) or
// <base>/.codex, signed in when it holds auth.json; Claude Code's is
// <base>/.claude with .credentials.json.
Json codex_auth_status(const EnvLookup& env);
Json claude_code_auth_status(const EnvLookup& env);

}  // namespace zem::agents
