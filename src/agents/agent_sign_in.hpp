// Signing the agent tools in: a visible terminal running the tool's own
// sign-in (or, for Gemini, sign-out hint), and Codex's sign-in with an API
// key handed to it on standard input.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace zem::agents {

inline constexpr std::chrono::seconds kCodexLoginLimit{60};

// The executable looked for and the script the terminal runs; fails with
// "This CLI uses the API-key connection form." for any other combination.
struct SignInCommand {
  std::string_view executable;
  std::string_view script;
};
Result<SignInCommand> sign_in_command(std::string_view tool, bool sign_out);

// `cli_open_login`: opens the terminal in the profile folder and answers at
// once.
Status open_sign_in_console(std::string_view tool, bool sign_out, const std::filesystem::path& profile_folder);

// `codex_cli_login_with_key`: `codex login --with-api-key` with the trimmed
// key and one line break on its standard input. The key never appears in a
// message, even when the tool echoes it; a tool that does not finish within
// `limit` is stopped with its process group.
Status codex_login_with_key(ipc::AppHandle& app, std::string_view key, std::chrono::milliseconds limit);

}  // namespace zem::agents
