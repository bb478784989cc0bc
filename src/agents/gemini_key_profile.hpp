// The private tool home a Gemini run with an API key points the tool at
// (GEMINI_CLI_HOME): <local app folder>/gemini-api-key, whose
// .gemini/settings.json selects and enforces API-key sign-in. The key itself
// only ever travels in the child's environment; it is never written here.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace zem::agents {

inline constexpr char kGeminiKeyProfileFolder[] = "gemini-api-key";

// Prepares the profile and answers its folder (the value of GEMINI_CLI_HOME).
Result<std::filesystem::path> prepare_gemini_key_profile(const ipc::AppHandle& app);

// Creates <profile>/.gemini and merges security.auth.{selectedType,
// enforcedAuthType} = "gemini-api-key" into its settings.json, keeping every
// other member; the file is rewritten pretty-printed with sorted keys,
// atomically and under one process-wide lock, so runs starting together
// never see each other's half-written file.
Status write_gemini_profile_settings(const std::filesystem::path& profile_folder);

}  // namespace zem::agents
