#include "agents/agent_run_supervision.hpp"

#include <bit>
#include <cerrno>
#include <future>
#include <mutex>

#include "core/event_pacer.hpp"
#include "core/line_reader.hpp"
#include "core/output_collector.hpp"
#include "core/text_blocks.hpp"
#include "core/utf8.hpp"

namespace zem::agents {

namespace {

// The error text the standard-output reader found last.
struct ErrorDetail {
  std::mutex mu;
  std::optional<std::string> text;
};

// Only a line that can be an error line is parsed: a JSON object (it begins
// with "{" after JSON white space) holding the word "error", which every
// tool's error form spells out as a key or a value. Most output lines are
// neither, and parsing is the costliest step of forwarding a line; the word
// is looked for in a whole batch of lines at once.
bool begins_as_object(std::string_view line) {
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

constexpr std::string_view kErrorWord = "error";

// Where the next "error" of `text` from `from` begins (npos when none):
// sixteen places at a time, each place a candidate only when its "e" and
// the "r" four bytes on are both there, which is seldom in output that
// never spells the word.
std::size_t find_error_word(std::string_view text, std::size_t from) {
  constexpr std::size_t kLast = kErrorWord.size() - 1;
#if defined(__SSE2__)
  using text_blocks::load16;
  using text_blocks::mask16;
  const __m128i first = _mm_set1_epi8('e'), last = _mm_set1_epi8('r');
  for (; from + kLast + 16 <= text.size(); from += 16) {
    const char* p = text.data() + from;
    unsigned hits = mask16(_mm_and_si128(_mm_cmpeq_epi8(load16(p), first), _mm_cmpeq_epi8(load16(p + kLast), last)));
    for (; hits != 0; hits &= hits - 1) {
      const auto at = from + static_cast<std::size_t>(std::countr_zero(hits));
      if (text.compare(at, kErrorWord.size(), kErrorWord) == 0) return at;
    }
  }
#endif
  return text.find(kErrorWord, from);
}

// Keeps the error text of the last error line of `text` (lines joined with
// "\n"), if it has one.
void note_error_lines(const AgentTool& tool, std::string_view text, ErrorDetail& detail) {
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t at = find_error_word(text, from);
    if (at == std::string_view::npos) return;
    const std::size_t before = text.rfind('\n', at);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(start, end - start);
    from = end + 1;
    if (!begins_as_object(line)) continue;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) continue;
    if (auto found = tool.error_line(*parsed)) {
      std::lock_guard lock(detail.mu);
      detail.text = std::move(*found);
    }
  }
}

Json output_payload(const std::string& call_id, const LineBatch& batch) {
  Json p = Json::object();
  p["callId"] = call_id;
  p["text"] = std::string(batch.text);
  return p;
}

void emit_done(ipc::AppHandle& app, const AgentTool& tool, const std::string& call_id, int exit_code,
               bool success) {
  Json p = Json::object();
  p["callId"] = call_id;
  p["exitCode"] = exit_code;
  p["success"] = success;
  app.emit(tool.done_event, p);
}

// Runs `body` on the blocking pool; the future ends with it.
template <typename Body>
std::future<void> on_blocking_pool(ipc::AppHandle& app, Body body) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  app.runtime().blocking().post([done, body = std::move(body)]() mutable {
    body();
    done->set_value();
  });
  return future;
}

std::future<void> start_stdout_reader(ipc::AppHandle& app, const AgentTool& tool, const std::string& call_id,
                                      UniqueFd fd, std::shared_ptr<ErrorDetail> detail) {
  auto holder = std::make_shared<UniqueFd>(std::move(fd));
  return on_blocking_pool(app, [holder, detail, sink = app.event_sink(), tool = &tool, call_id] {
    EventPacer pacer;
    (void)read_paced_line_batches(holder->get(), pacer, [&](const LineBatch& batch) {
      note_error_lines(*tool, batch.text, *detail);
      sink->emit(tool->output_event, output_payload(call_id, batch));
    });
    holder->reset();
  });
}

std::future<void> start_stderr_reader(ipc::AppHandle& app, UniqueFd fd, std::shared_ptr<LineTail> tail) {
  auto holder = std::make_shared<UniqueFd>(std::move(fd));
  return on_blocking_pool(app, [holder, tail] {
    (void)read_lines(holder->get(), [&](std::string_view line, bool) { tail->push(line); });
    holder->reset();
  });
}

// Writes all of `text`, then closes the stream; a write error (the child is
// gone) ends it quietly.
std::future<void> start_stdin_writer(ipc::AppHandle& app, UniqueFd fd, std::string text) {
  auto holder = std::make_shared<UniqueFd>(std::move(fd));
  return on_blocking_pool(app, [holder, text = std::move(text)] {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(holder->get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    holder->reset();
  });
}

bool holds_nul(const std::vector<std::string>& texts) {
  for (const auto& t : texts)
    if (t.find('\0') != std::string::npos) return true;
  return false;
}

}  // namespace

Result<Json> supervise_agent_run(ipc::AppHandle& app, const AgentTool& tool, SpawnOptions command,
                                 RunSlot& slot, AgentRunOptions options) {
  if (holds_nul(command.argv) || holds_nul(command.env))
    return fail("Failed to start {}: an argument or environment value contains a NUL character", tool.program);
  if (slot.cancelled()) {
    // Cancelled while it was still preparing: the tool is never started.
    slot.release();
    emit_done(app, tool, slot.call_id(), -1, false);
    return fail("The {} run was cancelled before it started.", tool.program);
  }

  command.stdin_mode = options.stdin_text ? StdinMode::kPipe : StdinMode::kNull;
  command.stdout_mode = OutputMode::kPipe;
  command.stderr_mode = OutputMode::kPipe;
  command.sandbox = SandboxLimits{};
  command.die_with_app = true;

  SpawnFailure why;
  auto spawned = ChildProcess::spawn(command, &why);
  if (!spawned) {
    slot.release();
    return why.describe(tool.program);
  }
  std::shared_ptr<ChildProcess> child = std::move(*spawned);
  // A cancel that reached the slot meanwhile kills the tree right here; the
  // run then ends like any cancelled run.
  slot.attach(child);

  auto detail = std::make_shared<ErrorDetail>();
  auto tail = std::make_shared<LineTail>(kStderrTailLines);
  auto out = start_stdout_reader(app, tool, slot.call_id(), child->take_stdout(), detail);
  auto err = start_stderr_reader(app, child->take_stderr(), tail);
  std::future<void> writer;
  if (options.stdin_text) writer = start_stdin_writer(app, child->take_stdin(), std::move(*options.stdin_text));

  std::optional<ExitStatus> status = child->wait_for(options.watchdog);
  slot.release();
  // Ends whatever is left of the run's tree (grandchildren included), which
  // also closes the pipes they may hold.
  child->kill_tree();

  // Readers get a bounded time to pass on the last lines, so the done event
  // comes after them; one that is still held open is left to end on its own.
  (void)out.wait_for(kReaderDrainWait);
  (void)err.wait_for(kReaderDrainWait);
  if (writer.valid()) writer.wait();

  if (!status) {
    emit_done(app, tool, slot.call_id(), -1, false);
    return fail(std::string(tool.watchdog_message));
  }
  const int code = status->code;
  const bool success = code == 0;
  emit_done(app, tool, slot.call_id(), code, success);
  if (success) {
    Json result = Json::object();
    result["success"] = true;
    result["exit_code"] = code;
    return result;
  }
  std::optional<std::string> found;
  {
    std::lock_guard lock(detail->mu);
    found = detail->text;
  }
  return fail(describe_run_failure(tool, found, tail->lines(), code));
}

std::string describe_run_failure(const AgentTool& tool, const std::optional<std::string>& error_detail,
                                 const std::vector<std::string>& stderr_tail, int exit_code) {
  std::string detail;
  if (error_detail) {
    detail = *error_detail;
  } else {
    std::string joined;
    bool first = true;
    for (const auto& line : stderr_tail) {
      if (tool.stderr_noise && tool.stderr_noise(line)) continue;
      if (!first) joined.push_back('\n');
      joined += line;
      first = false;
    }
    detail = first_chars(trim_unicode(joined), kStderrDetailChars);
  }
  if (detail.empty()) {
    std::string message(tool.no_detail_message);
    auto at = message.find("{}");
    if (at != std::string::npos) message.replace(at, 2, std::to_string(exit_code));
    return message;
  }
  const std::string lower = to_lower_unicode(detail);
  std::string_view headline = tool.fallback_headline;
  for (const auto& rule : tool.headlines) {
    bool hit = false;
    for (auto needle : rule.any_of) hit = hit || lower.find(needle) != std::string::npos;
    if (hit) {
      headline = rule.headline;
      break;
    }
  }
  return std::string(headline) + " (" + first_chars(detail, kMessageDetailChars) + ")";
}

std::chrono::milliseconds agent_run_watchdog(const ipc::AppHandle& app) {
  auto ms = app.settings().integer("agent_run_watchdog_ms",
                                   std::chrono::duration_cast<std::chrono::milliseconds>(kAgentRunWatchdog).count());
  return std::chrono::milliseconds(ms < 1 ? 1 : ms);
}

void cancel_agent_run(ProcessTable& table, std::string_view call_id) { (void)table.cancel(call_id); }

Status check_prompt_argument(std::string_view program, std::string_view prompt) {
  if (prompt.find('\0') != std::string_view::npos)
    return fail("Prompt contains a NUL character, which cannot be passed to {}.", program);
  if (prompt.size() > kMaxArgumentBytes)
    return fail("Prompt is too long to pass to {}: it has {} bytes, and one command-line argument holds at most {} bytes.",
                program, prompt.size(), kMaxArgumentBytes);
  if (!prompt.empty() && prompt.front() == '-')
    return fail("Prompt cannot begin with \"-\": {} would read it as an option.", program);
  return ok_status();
}

Result<std::optional<std::string>> model_argument(const std::optional<std::string>& model) {
  if (!model) return std::optional<std::string>();
  std::string trimmed(trim_unicode(*model));
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.front() == '-') return fail("Model name cannot begin with \"-\": {}", trimmed);
  return std::optional<std::string>(std::move(trimmed));
}

std::optional<std::string> json_text_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* at = &value;
  for (const char* key : path) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::optional<std::string_view> value) {
  std::erase_if(env, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
  });
  if (value) env.push_back(std::string(name) + "=" + std::string(*value));
}

std::string limit_text(std::chrono::milliseconds limit) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (secs >= 60 && secs % 60 == 0) return fmt::format("{} minute{}", secs / 60, secs == 60 ? "" : "s");
  return fmt::format("{} second{}", secs, secs == 1 ? "" : "s");
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count)
    i += utf8_sequence_length(static_cast<unsigned char>(text[i]));
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace zem::agents
