// The assistant's one command for acting on the desktop, elvy_execute: an
// action name and its parameters as a JSON text in, a short sentence the
// assistant can read back (or an error sentence) out. Each action goes
// through the layers the desktop commands use: synthetic input for keys,
// text and the pointer; the sound server and media players; the window
// manager (EWMH); xclip for the clipboard; logind and shutdown for power.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/app_opening.hpp"
#include "automation/companion_system.hpp"
#include "automation/desktop_programs.hpp"
#include "automation/guarded_shell.hpp"
#include "automation/input_executor.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/accessible_fields.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/media_sessions.hpp"
#include "platform/system_controls.hpp"

namespace zem::automation {

// The parameters: `data` parsed once; anything but valid JSON (depth
// bounded) stands in as an empty object.
Json parse_action_data(std::string_view data);
// A string parameter; absent or of another type gives nullopt.
std::optional<std::string> text_param(const Json& data, const char* key);
// "level": a non-negative integer capped at 100, else 50.
int level_param(const Json& data);
// "system:mouseScroll"'s amount: 1 to 30, a negative integer 1, else 4.
int scroll_amount_param(const Json& data);
// "system:browserControl"'s amount: a non-negative integer capped at 120,
// else 10; and how many key presses a seek takes for it.
int browser_amount_param(const Json& data);
int seek_presses(int amount);
// The first 20 bytes of `text`, cut back to the last whole character.
std::string typed_preview(std::string_view text);

// A key combination written as "+"-separated names ("ctrl+shift+t",
// "alt+tab", "win"): the key symbols in order. Errors name a word that is
// no key.
Result<std::vector<std::uint32_t>> combo_keysyms(std::string_view keys);

struct MediaKey {
  enum class Via { kPlayer, kSound } via;
  std::string_view what;  // the player's method, or mute / up / down
};
std::optional<MediaKey> media_key(std::string_view key);

// The power actions and the programs that carry them out.
struct PowerCommand {
  std::string program;
  std::vector<std::string> args;
};
std::optional<PowerCommand> power_command(std::string_view action);

struct BrowserKeys {
  std::vector<std::uint32_t> chord;  // held together, released in reverse
  int presses = 1;
};
std::optional<BrowserKeys> browser_keys(std::string_view command, int amount);

struct ExecutorEnv {
  InputExecutor* input = nullptr;
  platform::AudioOutput* audio = nullptr;
  platform::MediaSessions* media = nullptr;
  platform::DesktopWindows* windows = nullptr;
  platform::AccessibleFields* fields = nullptr;  // the focused element's kind, for typing
  std::int64_t self_pid = 0;
  ControlsEnv controls;
  DesktopPrograms programs;
  ShellLimits shell_limits;
  AppOpeningEnv opening;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::string hostname;  // empty: unknown
  std::string arch;
};

Result<std::string> execute_action(const ExecutorEnv& env, std::string_view action, std::string_view data);

}  // namespace zem::automation
