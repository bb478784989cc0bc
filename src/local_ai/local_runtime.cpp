/*
 * Launches one llama-server child process, keeps track of it, and reads the machine's memory,
 * processor and graphics card for a report. start_server picks a port, spawns the program, drains
 * its two pipes into an OutputTail and polls the port over HTTP until it answers, the child exits,
 * the tries run out or a stop arrives. A server that became ready is recorded in
 * LocalRuntimeState, where server_status and stop_server find it. Starts hold start_mu throughout
 * and take mu just for short moments inside it, so start_mu comes before mu. The parsers work on
 * plain text, apart from the functions that read files or run programs.
 */
#include "local_ai/local_runtime.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/http_client.hpp"
#include "core/line_reader.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem::local_ai {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTailLines = 60;

// The last lines of the server's standard output and standard error
// together, and whether both readers reached the end of their streams.
class OutputTail {
 public:
  // Called from two reader threads, so lines of both streams mix in order of arrival and share the
  // one limit: the 61st line pushes out the first.
  void add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    while (lines_.size() > kTailLines) lines_.pop_front();
  }
  // Each reader calls this once when its stream ends; the second call makes done_ 2 and releases
  // joined_after_end.
  void reader_done() {
    {
      std::lock_guard lock(mu_);
      ++done_;
    }
    cv_.notify_all();
  }
  // The joined lines once both readers ended, or after `limit` with what
  // they had read by then (a grandchild may hold a pipe open).
  std::string joined_after_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The result is ignored on purpose: on a timeout the lines read so far are still the best
    // answer. If both readers have already ended, this does not wait.
    cv_.wait_for(lock, limit, [&] { return done_ >= 2; });
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  int done_ = 0;
};

// Drains one pipe for the life of the process so it never fills up; lines
// that are not valid UTF-8 are kept with replacement characters.
void start_reader(UniqueFd fd, std::shared_ptr<OutputTail> tail) {
  // The thread owns the descriptor and a share of the tail, and is detached, so it goes on
  // draining after start_server has returned.
  std::thread([fd = std::move(fd), tail] {
    LineReaderOptions opts;
    opts.cr_ends_line = false;
    opts.read_size = 8192;
    opts.max_line_bytes = 64u << 10;
    (void)read_lines(fd.get(), [&](std::string_view line, bool) { tail->add(line); }, opts);
    // Reached however the reading ended, so a read error cannot leave joined_after_end waiting for
    // its whole limit.
    tail->reader_done();
  }).detach();
}

// One readiness probe. A refused connection, a timeout or a status such as 503 all mean "not yet",
// and the start loop asks again.
bool ready_answer(std::uint16_t port, std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.url = fmt::format("http://127.0.0.1:{}/v1/models", port);
  r.timeout = timeout;
  r.connect_timeout = timeout;
  r.no_proxy = true;
  r.max_response_bytes = 1u << 20;
  auto res = http_request(r);
  return res.ok() && res->status >= 200 && res->status <= 299;
}

// Reads to the end of the stream rather than by file size, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string read_text_file(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.signal != 0) {
    // sigabbrev_np gives the name without its prefix, "SEGV" for 11, and null for a number it does
    // not know; then the number stands alone.
    const char* name = sigabbrev_np(status.signal);
    return name ? fmt::format("signal: {} (SIG{})", status.signal, name) : fmt::format("signal: {}", status.signal);
  }
  return fmt::format("exit code: {}", status.code);
}

fs::path resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path is the failure value; start_server turns it into its own message.
  if (ec) return {};
  return exe.parent_path() / "resources";
}

Result<fs::path> find_llama_server(const fs::path& resources) {
  const fs::path rel = fs::path("llama-cpu") / "llama-server";
  // An empty folder is skipped, since joining it would give a relative path that is looked up
  // under the current folder.
  if (!resources.empty() && toolenv::is_executable_file((resources / rel).string())) return resources / rel;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && toolenv::is_executable_file((cwd / "resources" / rel).string())) return cwd / "resources" / rel;
  return fail("llama-server not found. Run `./zem setup` to build it before starting the desktop app.");
}

// Small values are raised to a floor: a ctx_size of 0 becomes 2048, 0 threads become 1 and a batch
// of 8 becomes 32. Absent threads or batch_size add no flag, which leaves the choice to the
// server. The host must stay the loopback address that ready_answer asks.
std::vector<std::string> server_arguments(const StartRequest& req, std::uint16_t port, bool on_gpu) {
  std::vector<std::string> args = {"--model", req.model_path, "--port", std::to_string(port),
                                   "--host", "127.0.0.1", "-c", std::to_string(std::max<std::uint32_t>(req.ctx_size, 2048))};
  if (req.threads) {
    args.emplace_back("-t");
    args.push_back(std::to_string(std::max<std::uint32_t>(*req.threads, 1)));
  }
  if (req.batch_size) {
    args.emplace_back("-b");
    args.push_back(std::to_string(std::max<std::uint32_t>(*req.batch_size, 32)));
  }
  if (on_gpu) {
    args.emplace_back("-ngl");
    args.emplace_back("999");
  }
  return args;
}

bool gpu_fits_model(const NvidiaGpuInfo& gpu, const std::string& model_path) {
  // Written as a negated comparison so that a NaN is refused along with 0, the value that stands
  // for no card.
  if (!(gpu.vram_gb > 0)) return false;
  struct stat st{};
  if (::stat(model_path.c_str(), &st) != 0) return false;
  float gib = static_cast<float>(st.st_size);
  // Three divisions by 1024 turn bytes into GiB, the unit parse_nvidia_smi uses for vram_gb. A 5
  // GiB file needs 6 GiB on the card.
  for (int i = 0; i < 3; ++i) gib *= 1.0f / 1024.0f;
  return gpu.vram_gb >= gib * 1.2f;
}

Result<std::uint16_t> find_free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail("Could not find a free port: {}", last_os_error_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port, and getsockname then reads which one it took.
  // The descriptor closes on return, so the server can bind the port itself.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("Could not find a free port: {}", last_os_error_text());
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail("Could not read bound port: {}", last_os_error_text());
  return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

Result<std::uint16_t> start_server(LocalRuntimeState& state, const StartRequest& req, const StartOptions& opt) {
  // Held until the return, so a second caller blocks here and then meets the first one's server in
  // the check below.
  std::lock_guard start_lock(state.start_mu);
  {
    std::lock_guard lock(state.mu);
    if (state.server) {
      // A server that crashed is not answered as running.
      if (!state.server->child->try_wait()) return state.server->port;
      // Forgotten at once, so the dead server is gone from the state even when a later step of
      // this start fails.
      state.server.reset();
    }
  }
  std::string_view path(req.model_path);
  struct stat st{};
  // A NUL is refused first because stat would stop at it and test a shorter path than the one
  // given.
  if (path.find('\0') != std::string_view::npos || ::stat(req.model_path.c_str(), &st) != 0)
    return fail("Model file not found: {}", req.model_path);
  if (path.size() >= 5 && path.substr(path.size() - 5) == ".part")
    return fail("That model file is not fully downloaded yet: {}", req.model_path);

  fs::path program = opt.program;
  if (program.empty()) {
    fs::path resources = resource_dir();
    if (resources.empty())
      return fail("Could not resolve resource directory: {}", "the program's own path cannot be read");
    program = ZEM_TRY(find_llama_server(resources));
  }
  const std::uint16_t port = ZEM_TRY(find_free_port());
  // With an empty gpu function, or a model that does not fit, the server starts without -ngl.
  const bool on_gpu = opt.gpu && gpu_fits_model(opt.gpu(), req.model_path);

  SpawnOptions so;
  so.argv = {program.string()};
  for (auto& a : server_arguments(req, port, on_gpu)) so.argv.push_back(std::move(a));
  so.env = environment_with({});
  SpawnFailure why;
  auto spawned = ChildProcess::spawn(so, &why);
  if (!spawned) return fail("Failed to start llama-server: {}", spawned.message());
  std::shared_ptr<ChildProcess> child = std::move(*spawned);

  // The readers must run before the readiness wait: a server that fills a pipe nobody reads would
  // block and could not become ready.
  auto tail = std::make_shared<OutputTail>();
  start_reader(child->take_stdout(), tail);
  start_reader(child->take_stderr(), tail);

  auto pending = std::make_shared<PendingStart>();
  {
    std::lock_guard lock(state.mu);
    // Publishing the token lets stop_server end the wait below without needing start_mu.
    state.pending = pending;
  }
  std::optional<ExitStatus> exited;
  bool ready = false;
  // Each round looks for an early exit, sleeps, then probes. With the defaults the sleeps add up
  // to 300 × 300 ms = 90 s, and probes that time out add up to 800 ms each.
  for (int i = 0; i < opt.ready_tries; ++i) {
    if ((exited = child->try_wait())) break;
    if (pending->cancel->sleep_for(opt.ready_interval)) break;
    if (ready_answer(port, opt.ready_request_timeout)) {
      ready = true;
      break;
    }
  }
  {
    // Withdrawing the pending start and recording the server happen under one lock. A stop
    // therefore either cancels the token before this point, which the check below sees, or finds
    // the recorded server afterwards.
    std::lock_guard lock(state.mu);
    if (state.pending == pending) state.pending.reset();
    if (ready && !pending->cancel->cancelled()) {
      state.server = std::make_shared<LocalModelServer>(child, req.model_path, port);
      return port;
    }
  }
  // A start that was cancelled, exited early or ran out of tries ends here. Killing comes before
  // the output is collected, because the readers reach the end of their pipes once the processes
  // holding them are gone.
  child->kill_tree();
  const ExitStatus status = child->wait();
  (void)status;
  std::string message;
  // Cancellation is tested first, so a stop is reported as such even if the child exited as well.
  if (pending->cancel->cancelled())
    message = "llama-server start was cancelled by a stop request.";
  else if (exited)
    message = fmt::format("llama-server exited early ({}).", exit_status_text(*exited));
  else
    message = "llama-server did not become ready in time.";
  const std::string output = tail->joined_after_end(std::chrono::seconds(2));
  if (!trim_unicode(output).empty()) message += "\nOutput:\n" + output;
  return fail(message);
}

Result<Json> server_status(LocalRuntimeState& state) {
  std::lock_guard lock(state.mu);
  if (!state.server) return Json();
  // Asking for the status also clears the record of a server that ended by itself, so the answer
  // turns to null without a stop.
  if (state.server->child->try_wait()) {
    state.server.reset();
    return Json();
  }
  Json j;
  j["port"] = state.server->port;
  j["model_path"] = state.server->model_path;
  return j;
}

Status stop_server(LocalRuntimeState& state) {
  std::shared_ptr<LocalModelServer> server;
  {
    std::lock_guard lock(state.mu);
    // The server is moved out under the lock and killed after it is released, so a status call
    // need not wait for the process to die.
    server = std::move(state.server);
    state.server.reset();
    // Wakes the sleeping start, which then kills its own child; this call does not wait for that.
    if (state.pending) state.pending->cancel->cancel();
  }
  if (!server) return ok_status();
  server->child->kill_tree();
  server->child->wait();
  return ok_status();
}

// Takes the first line: "Card A, 12288" gives the name "Card A" and 12288 / 1024 = 12. A missing
// name, or a memory figure that is absent, zero or not a number, gives the empty result.
NvidiaGpuInfo parse_nvidia_smi(std::string_view csv) {
  std::string text = utf8_lossy(csv);
  std::string_view rest(text);
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return {};
  auto comma = line.find(',');
  std::string name(trim_unicode(line.substr(0, comma)));
  std::string mem_text = comma == std::string_view::npos ? "0" : std::string(trim_unicode(line.substr(comma + 1)));
  if (auto c2 = mem_text.find(','); c2 != std::string::npos) mem_text = std::string(trim_unicode(mem_text.substr(0, c2)));
  double mib = 0;
  {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(mem_text.c_str(), &end);
    // The whole text must be a finite number, so "[N/A]" leaves mib at 0. The empty text needs its
    // own test, because strtod then also stops at the final NUL.
    if (!mem_text.empty() && end && *end == '\0' && errno == 0 && std::isfinite(v)) mib = v;
  }
  if (name.empty() || !(mib > 0)) return {};
  return {name, static_cast<float>(mib / 1024.0)};
}

NvidiaGpuInfo query_nvidia_gpu_with(const std::string& program) {
  SpawnOptions so;
  so.argv = {program, "--query-gpu=name,memory.total", "--format=csv,noheader,nounits"};
  so.env = environment_with({});
  so.stderr_mode = OutputMode::kNull;
  auto run = run_captured(so, std::chrono::seconds(5), 1u << 20);
  // No card, no driver and a hung tool look the same to callers: an empty name and 0 memory.
  if (!run || run->timed_out || !run->status.success()) return {};
  return parse_nvidia_smi(run->out);
}

NvidiaGpuInfo StartOptions::query_nvidia_gpu() {
  auto program = toolenv::find_executable("nvidia-smi");
  if (!program) return {};
  return query_nvidia_gpu_with(*program);
}

MemoryInfo parse_meminfo(std::string_view text) {
  MemoryInfo m;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // strtoull skips the padding and stops before " kB", so "MemTotal:  16384 kB" gives 16384 ×
    // 1024 = 16777216 bytes. A line that is missing leaves its field at 0.
    std::uint64_t kb = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    if (key == "MemTotal") m.total_bytes = kb * 1024;
    if (key == "MemAvailable") m.available_bytes = kb * 1024;
  }
  return m;
}

// Counts "processor" entries, which are logical processors, and takes the first "model name". Keys
// are trimmed because tabs pad them before the colon.
CpuInfo parse_cpuinfo(std::string_view text) {
  CpuInfo c;
  std::istringstream in{std::string(text)};
  std::string line;
  bool have_brand = false;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key(trim_unicode(line.substr(0, colon)));
    if (key == "processor") ++c.cores;
    if (key == "model name" && !have_brand) {
      c.brand = std::string(trim_unicode(utf8_lossy(line.substr(colon + 1))));
      have_brand = true;
    }
  }
  if (c.cores == 0 || !have_brand) c.brand = "Unknown CPU";
  return c;
}

Json hardware_report(const MemoryInfo& mem, const CpuInfo& cpu, const NvidiaGpuInfo& gpu) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  Json j;
  j["ram_total_gb"] = static_cast<float>(static_cast<double>(mem.total_bytes) / kGiB);
  j["ram_available_gb"] = static_cast<float>(static_cast<double>(mem.available_bytes) / kGiB);
  j["cpu_cores"] = cpu.cores;
  j["cpu_brand"] = cpu.brand;
  j["gpu_name"] = gpu.name;
  j["vram_total_gb"] = gpu.vram_gb;
  return j;
}

Json detect_hardware() {
  CpuInfo cpu = parse_cpuinfo(read_text_file("/proc/cpuinfo"));
  // hardware_concurrency may answer 0 when it cannot tell, so at least one core is reported.
  if (cpu.cores == 0) cpu.cores = std::max(1u, std::thread::hardware_concurrency());
  return hardware_report(parse_meminfo(read_text_file("/proc/meminfo")), cpu, StartOptions::query_nvidia_gpu());
}

}  // namespace zem::local_ai
