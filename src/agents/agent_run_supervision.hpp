// The scheme every agent run shares: the prepared command is started
// sandboxed, registered in its tool's table under the caller's call id, its
// standard output is forwarded line by line as events (error lines of the
// tool's form are kept for the failure message), the last 40 lines of its
// standard error are kept, the wait is limited by the watchdog, and a done
// event closes every run that got as far as its table entry.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/process_table.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace zem::agents {

inline constexpr std::size_t kStderrTailLines = 40;
inline constexpr std::size_t kStderrDetailChars = 1200;
inline constexpr std::size_t kMessageDetailChars = 600;
inline constexpr std::chrono::seconds kAgentRunWatchdog{360};
inline constexpr std::chrono::seconds kReaderDrainWait{3};
// One argument may hold at most 32 pages (131,072 bytes with its NUL).
inline constexpr std::size_t kMaxArgumentBytes = 131071;

struct HeadlineRule {
  std::vector<std::string_view> any_of;  // lower-case substrings
  std::string_view headline;
};

// What differs per tool: its name in messages, its events, how an error line
// on standard output looks, and the wording of its failures.
struct AgentTool {
  std::string_view program;  // "claude", "codex", "gemini"
  std::string_view output_event;
  std::string_view done_event;
  // The text an output line (parsed as a JSON object) reports as the run's
  // error; nullopt when the line is no error line.
  std::optional<std::string> (*error_line)(const Json& object);
  // Standard-error lines left out of the failure detail (none when null).
  bool (*stderr_noise)(std::string_view line) = nullptr;
  std::span<const HeadlineRule> headlines;
  std::string_view fallback_headline;
  std::string_view watchdog_message;
  std::string_view no_detail_message;  // "{}" stands for the exit code
};

// A run's place in its tool's table, taken when the run command starts so a
// cancel that arrives while the run is still preparing is not lost. Leaving
// the scope removes the entry only while it is still this run's.

struct AgentRunOptions {
  // Written to the child's standard input, which is then closed (Codex's
  // prompt); without it the child reads the null device.
  std::optional<std::string> stdin_text;
  std::chrono::milliseconds watchdog = kAgentRunWatchdog;
};

// Starts the prepared command (argv, folder and environment set by the
// runner) and supervises it to its end. Resolves with {success, exit_code}
// when the tool exits with code 0, else fails with the tool's message.
Result<Json> supervise_agent_run(ipc::AppHandle& app, const AgentTool& tool, SpawnOptions command,
                                 RunSlot& slot, AgentRunOptions options = {});

// The failure message of a run that ended unsuccessfully (other than by the
// watchdog): the error line's text when one was seen (even an empty one),
// else the standard-error tail; worded by the tool's headline rules.
std::string describe_run_failure(const AgentTool& tool, const std::optional<std::string>& error_detail,
                                 const std::vector<std::string>& stderr_tail, int exit_code);

// The run's watchdog limit ("agent_run_watchdog_ms", 360 s by default).
std::chrono::milliseconds agent_run_watchdog(const ipc::AppHandle& app);

// `*_cli_cancel`: removes the run from the table and kills its process tree;
// an id that is not running (ended, never existed) is no error.
void cancel_agent_run(ProcessTable& table, std::string_view call_id);

// Refuses a prompt that cannot travel as one command-line argument of
// `program`: one holding NUL, one longer than an argument may be, or one the
// tool would read as an option.
Status check_prompt_argument(std::string_view program, std::string_view prompt);

// The trimmed model name, or nullopt when none is named; a name that would
// read as an option is refused.
Result<std::optional<std::string>> model_argument(const std::optional<std::string>& model);

// The text at a path of object members ({"error", "message"}), if it is one.
std::optional<std::string> json_text_at(const Json& value, std::initializer_list<const char*> path);

// Sets (or with nullopt removes) one variable of a "NAME=value" list.
void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::optional<std::string_view> value);

// A time limit as messages say it: "30 minutes", "60 seconds", "1 second".
std::string limit_text(std::chrono::milliseconds limit);

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace zem::agents
