/*
 * Starts tool servers as child processes and exchanges JSON-RPC lines with them over pipes.
 * mcp_connect spawns the server, starts its reader, performs the handshake and only then puts the
 * connection in McpState, where the call, list and disconnect functions find it by name. A request
 * files a reply slot under its id, writes its line and sleeps on the slot; the reader task fills
 * the slot when the matching id arrives, or closes the remaining ones when the output ends. The
 * pending map is what the two sides share, guarded by its own mutex.
 */
#include "tools/mcp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/line_reader.hpp"
#include "core/sys_error.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_path.hpp"

namespace zem::tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 6> kLaunchers = {"npx", "node", "python", "python3", "py", "uvx"};
constexpr char kClosedText[] = "MCP server closed the connection before responding.";

// Members in ascending key order, nested objects too.
std::string wire_text(const Json& message) { return to_json_text(JsonMap(message)) + "\n"; }

enum class WriteOutcome { kDone, kTimedOut, kFailed };

// Writes `data` before `deadline`; `written` counts what went out. SIGPIPE
// is held back on this thread: a closed pipe is an EPIPE, not a signal.
WriteOutcome write_before(int fd, std::string_view data, Clock::time_point deadline, std::size_t& written,
                          int& error) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  WriteOutcome outcome = WriteOutcome::kDone;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // mcp_connect makes the pipe non-blocking, so a full pipe shows up here as EAGAIN instead of
    // stalling past the deadline. The remaining time is cut to whole milliseconds: 0.9 ms left
    // counts as 0 and ends the write.
    if (n < 0 && errno == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        outcome = WriteOutcome::kTimedOut;
        break;
      }
      // The result of poll is not needed, since the loop tries the write again and works out the
      // time left afresh.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      continue;
    }
    error = n < 0 ? errno : EIO;
    outcome = WriteOutcome::kFailed;
    break;
  }
  // The failed write left a SIGPIPE pending on this thread. It has to be consumed before the old
  // mask returns, or unblocking would deliver it, and its default action ends the process.
  if (outcome == WriteOutcome::kFailed && error == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);  // drop the pending SIGPIPE
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return outcome;
}

// One whole line under the stdin lock. A timed-out line keeps its unsent
// rest, which the next writer sends first.
WriteOutcome write_message(McpConnection& c, const std::string& line, Clock::time_point deadline, int& error) {
  std::lock_guard lock(c.stdin_mu);
  if (!c.stdin_fd) {
    error = EPIPE;
    return WriteOutcome::kFailed;
  }
  if (!c.unsent.empty()) {
    std::size_t written = 0;
    // If 100 bytes were left and 40 go out before the deadline, 60 stay in `unsent` and the new
    // line is neither started nor kept for later. Starting it would splice two JSON objects into
    // one line.
    auto o = write_before(c.stdin_fd.get(), c.unsent, deadline, written, error);
    c.unsent.erase(0, written);
    if (o != WriteOutcome::kDone) return o;
  }
  std::size_t written = 0;
  auto o = write_before(c.stdin_fd.get(), line, deadline, written, error);
  if (o == WriteOutcome::kTimedOut) c.unsent = line.substr(written);
  return o;
}

std::string timed_out_text(std::string_view method, std::chrono::seconds timeout) {
  return fmt::format("MCP request '{}' timed out after {}s.", method, timeout.count());
}

void remove_pending(McpConnection& c, std::uint64_t id) {
  std::lock_guard lock(c.pending->mu);
  c.pending->slots.erase(id);
}

// One line of the server's output: a reply to a waiting request, or nothing.
void handle_line(McpPending& pending, std::string_view raw) {
  std::string_view line = trim_unicode(raw);
  if (line.empty()) return;
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return;
  auto id_it = parsed->find("id");
  // Notifications carry no id and stop here. Ids are sent as unsigned numbers, so a reply with a
  // string such as "1" matches nothing.
  if (id_it == parsed->end() || !id_it->is_number_unsigned()) return;
  std::uint64_t id = id_it->get<std::uint64_t>();
  std::shared_ptr<McpReplySlot> slot;
  {
    std::lock_guard lock(pending.mu);
    auto it = pending.slots.find(id);
    if (it == pending.slots.end()) return;  // nobody waits (timed out, or not ours)
    slot = std::move(it->second);
    pending.slots.erase(it);
  }
  // Back to the web views with members in ascending key order, too.
  Json sorted = Json(JsonMap(*parsed));
  if (auto err = sorted.find("error"); err != sorted.end()) {
    auto msg = err->is_object() ? err->find("message") : err->end();
    slot->fill(fail((err->is_object() && msg != err->end() && msg->is_string()) ? msg->get<std::string>()
                                                                                 : std::string("MCP error")));
    return;
  }
  auto result = sorted.find("result");
  slot->fill(result == sorted.end() ? Json() : *result);
}

void start_reader(Executor& readers, UniqueFd out, std::shared_ptr<McpPending> pending) {
  // The shared holder keeps the lambda copyable and the descriptor open until reading ends, which
  // is when the server's output closes or fails.
  auto holder = std::make_shared<UniqueFd>(std::move(out));
  readers.post([holder, pending] {
    LineReaderOptions options;
    options.max_line_bytes = kMcpMaxLineBytes;
    options.cr_ends_line = false;
    (void)read_lines(holder->get(), [&](std::string_view line, bool truncated) {
      if (!truncated) handle_line(*pending, line);
    }, options);
    holder->reset();
    std::map<std::uint64_t, std::shared_ptr<McpReplySlot>> left;
    {
      // Setting the flag and emptying the map happen under one lock. A request thus either has its
      // slot in `left` and is closed below, or sees reader_done in mcp_request and closes its own;
      // otherwise it could sleep for its full timeout.
      std::lock_guard lock(pending->mu);
      pending->reader_done = true;
      left.swap(pending->slots);
    }
    for (auto& [id, slot] : left) slot->close();
  });
}

}  // namespace

void McpReplySlot::fill(Result<Json> outcome) {
  {
    std::lock_guard lock(mu_);
    if (outcome_ || closed_) return;
    outcome_ = std::move(outcome);
  }
  cv_.notify_all();
}

void McpReplySlot::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<Result<Json>> McpReplySlot::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return outcome_.has_value() || closed_; });
  // A reply that arrived before the output ended is still delivered, so it is checked before
  // closed_. It is moved out, so a slot serves a single wait.
  if (outcome_) return std::move(*outcome_);
  if (closed_) return Result<Json>(fail(kClosedText));
  return std::nullopt;
}

// The kill comes first, because waiting on a live server would block until it exits by itself.
// child_mu keeps two callers from doing this at the same time.
void McpConnection::terminate() {
  std::lock_guard lock(child_mu);
  if (!child) return;
  child->kill_tree();
  child->wait();
}

Result<Json> mcp_request(McpConnection& c, std::string_view method, const Json& params,
                         std::chrono::seconds timeout) {
  const std::uint64_t id = c.next_id.fetch_add(1);
  auto slot = std::make_shared<McpReplySlot>();
  {
    // The slot is filed before the line is written, since the server may answer before
    // write_message returns.
    std::lock_guard lock(c.pending->mu);
    if (c.pending->reader_done) slot->close();
    else c.pending->slots[id] = slot;
  }
  Json request = Json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = std::string(method);
  request["params"] = params;
  int error = 0;
  auto written = write_message(c, wire_text(request), Clock::now() + timeout, error);
  if (written == WriteOutcome::kFailed) {
    remove_pending(c, id);
    return fail("Failed to write to MCP server: {}", os_error_text(error));
  }
  if (written == WriteOutcome::kTimedOut) {
    remove_pending(c, id);
    return fail(timed_out_text(method, timeout));
  }
  auto outcome = slot->wait_until(Clock::now() + timeout);
  if (!outcome) {
    remove_pending(c, id);
    return fail(timed_out_text(method, timeout));
  }
  return std::move(*outcome);
}

Result<Json> mcp_connect(McpState& state, const McpConnectRequest& req, Executor& readers, McpTimeouts timeouts) {
  // The trimmed name is the key in state.servers, while the other functions look names up as
  // given: " files " is stored as "files" and must be called by that.
  std::string name(trim_unicode(req.name));
  if (name.empty()) return fail("MCP server name is required");
  std::string command(trim_unicode(req.command));
  if (std::find(kLaunchers.begin(), kLaunchers.end(), command) == kLaunchers.end())
    return fail("Command '{}' is not allowed. Allowed launchers: npx, node, python, python3, py, uvx", command);
  auto launcher = toolenv::find_executable(command);
  if (!launcher) return fail("{} not found. Install it and ensure it's on PATH.", command);

  SpawnOptions options;
  options.argv.push_back(*launcher);
  if (req.args) options.argv.insert(options.argv.end(), req.args->begin(), req.args->end());
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes = {{"PATH", toolenv::tool_path()}};
  if (req.env) {
    for (const auto& [k, v] : *req.env) {
      // With a name such as "A=B" and the value "c" the entry would read "A=B=c", which sets A to
      // "B=c"; a NUL would cut the entry short. Such pairs are left out and the others still
      // apply.
      if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos ||
          v.find('\0') != std::string::npos)
        continue;  // not expressible as an environment entry
      env_changes.emplace_back(k, v);
    }
  }
  options.env = environment_with(env_changes);
  options.stdin_mode = StdinMode::kPipe;
  options.stderr_mode = OutputMode::kNull;

  auto spawned = ChildProcess::spawn(options);
  if (!spawned) return fail("Failed to start MCP server '{}': {}", name, spawned.message());
  auto conn = std::make_shared<McpConnection>();
  conn->child = std::move(*spawned);
  conn->stdin_fd = conn->child->take_stdin();
  if (!conn->stdin_fd) {
    conn->terminate();
    return fail("Failed to open MCP server stdin");
  }
  UniqueFd out = conn->child->take_stdout();
  if (!out) {
    conn->terminate();
    return fail("Failed to open MCP server stdout");
  }
  ::fcntl(conn->stdin_fd.get(), F_SETFL, ::fcntl(conn->stdin_fd.get(), F_GETFL) | O_NONBLOCK);
  // The reader must run before the first request, as nothing else can deliver the reply to
  // initialize.
  start_reader(readers, std::move(out), conn->pending);

  Json init = Json::object();
  init["capabilities"] = Json::object();
  init["clientInfo"] = Json{{"name", kMcpClientName}, {"version", kMcpClientVersion}};
  init["protocolVersion"] = kMcpProtocolVersion;
  if (auto r = mcp_request(*conn, "initialize", init, timeouts.handshake); !r) {
    conn->terminate();
    return fail("MCP initialize failed: {}", r.message());
  }

  // A notification has no id, so no slot is filed and success means only that the line was
  // written. The protocol wants it after the initialize reply and before ordinary requests.
  Json note = Json::object();
  note["jsonrpc"] = "2.0";
  note["method"] = "notifications/initialized";
  note["params"] = Json::object();
  int error = 0;
  auto written = write_message(*conn, wire_text(note), Clock::now() + timeouts.handshake, error);
  if (written != WriteOutcome::kDone) {
    conn->terminate();
    return fail("MCP initialized notification failed: {}", os_error_text(written == WriteOutcome::kTimedOut ? ETIMEDOUT : error));
  }

  auto listed = mcp_request(*conn, "tools/list", Json::object(), timeouts.handshake);
  if (!listed) {
    conn->terminate();
    return fail("MCP tools/list failed: {}", listed.message());
  }
  std::vector<Json> tools;
  if (listed->is_object()) {
    auto t = listed->find("tools");
    if (t != listed->end() && t->is_array()) tools.assign(t->begin(), t->end());
  }
  {
    std::lock_guard lock(conn->tools_mu);
    conn->tools = tools;
  }
  {
    // An older server of the same name is replaced only now, after the new one completed its
    // handshake, so a failed reconnect leaves the old one running.
    std::lock_guard lock(state.mu);
    auto it = state.servers.find(name);
    if (it != state.servers.end()) {
      it->second->terminate();
      state.servers.erase(it);
    }
    state.servers.emplace(name, conn);
  }
  Json answer = Json::array();
  for (auto& t : tools) answer.push_back(std::move(t));
  return answer;
}

Result<Json> mcp_call_tool(McpState& state, const std::string& server, const std::string& tool,
                           const Json& args, McpTimeouts timeouts) {
  // The shared pointer is copied so that the map lock is not held during a call that may last a
  // minute. If the server is disconnected meanwhile, the connection object survives, and the
  // reader closes the waiting slot once the output ends.
  std::shared_ptr<McpConnection> conn;
  {
    std::lock_guard lock(state.mu);
    auto it = state.servers.find(server);
    if (it == state.servers.end()) return fail("MCP server '{}' is not connected", server);
    conn = it->second;
  }
  Json params = Json::object();
  params["arguments"] = args;
  params["name"] = tool;
  return mcp_request(*conn, "tools/call", params, timeouts.tool_call);
}

// Reads the lists stored at connect time, without asking the servers again. The combined answer
// adds a "server" member to each tool object, so equal tool names can be told apart; the
// single-server answer does not. An unknown name gives an empty array.
Json mcp_list_tools(McpState& state, const std::optional<std::string>& server) {
  Json out = Json::array();
  std::lock_guard lock(state.mu);
  if (server) {
    auto it = state.servers.find(*server);
    if (it == state.servers.end()) return out;
    std::lock_guard tools_lock(it->second->tools_mu);
    for (const auto& t : it->second->tools) out.push_back(t);
    return out;
  }
  for (const auto& [name, conn] : state.servers) {
    std::lock_guard tools_lock(conn->tools_mu);
    for (const auto& t : conn->tools) {
      Json copy = t;
      if (copy.is_object()) {
        copy["server"] = name;
        copy = Json(JsonMap(copy));  // keep members in ascending key order
      }
      out.push_back(std::move(copy));
    }
  }
  return out;
}

void mcp_disconnect(McpState& state, const std::string& name) {
  std::shared_ptr<McpConnection> conn;
  {
    std::lock_guard lock(state.mu);
    auto it = state.servers.find(name);
    if (it == state.servers.end()) return;
    conn = std::move(it->second);
    state.servers.erase(it);
  }
  conn->terminate();
}

void mcp_disconnect_all(McpState& state) {
  std::map<std::string, std::shared_ptr<McpConnection>> all;
  {
    std::lock_guard lock(state.mu);
    // The swap empties the table at once, so later calls find none of these servers, and the
    // waiting for their exit happens without state.mu.
    all.swap(state.servers);
  }
  for (auto& [name, conn] : all) conn->terminate();
}

}  // namespace zem::tools
