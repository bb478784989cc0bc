/*
 * Turns one reference photo into a GLB model by running a Python script in a child process, and
 * keeps the configuration that says where that runtime lives. A job passes its input checks, takes
 * the single slot in the registry, writes its inputs to a folder, starts the interpreter and waits
 * with a deadline. One thread turns the script's output into progress events while another keeps
 * the tail of its errors for the failure message. Cancelling arrives through a separate call that
 * sets a flag in the registry, which the waiting loop polls.
 */
#include "local_ai/teaching_local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/child_process.hpp"
#include "core/coalescing_sender.hpp"
#include "core/line_reader.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "local_ai/engine_table.hpp"
#include "local_ai/reference_photo.hpp"
#include "ipc/window_labels.hpp"

namespace zem::local_ai {

namespace fs = std::filesystem;

namespace {

// Counts base64 characters, not image bytes: four characters carry three bytes, so 8,000,000
// characters hold 6,000,000 bytes, the "6 MB" of the refusal text.
constexpr std::size_t kMaxReferenceChars = 8'000'000;
constexpr std::uintmax_t kMinGlbBytes = 20;
constexpr std::uintmax_t kMaxGlbBytes = 32u << 20;
constexpr std::size_t kProgressChars = 200;
constexpr std::size_t kErrorKeepBytes = 8000;
constexpr std::size_t kErrorKeepChars = 4000;
constexpr std::size_t kErrorShownChars = 1200;

constexpr char kCancelled[] = "Local 3D cancelled or timed out. The GPU process was stopped.";
constexpr char kNoGlb[] = "Local engine produced no GLB";
constexpr char kNotGlb[] = "Local engine output is not a supported GLB";

// Follows links and refuses only directories, so an environment whose python is a link to another
// interpreter passes.
bool is_plain_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string missing(std::string_view what) {
  return fmt::format("Missing {}. Install the official runtime separately; no download was started.", what);
}

// One job at a time across the program: job id -> its cancel flag.
struct JobRegistry {
  std::mutex mu;
  // The flag is shared because the job keeps its own pointer to it, outside the lock, while a
  // cancel reaches it through the map. The transparent comparison lets a string_view be looked up
  // without building a string.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> jobs;
};

JobRegistry& registry() {
  static JobRegistry r;
  return r;
}

// A lock that reports failure rather than throwing through a command.
std::optional<std::unique_lock<std::mutex>> lock_registry() {
  try {
    return std::unique_lock<std::mutex>(registry().mu);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Removes the job's entry however the job ends.
struct Admission {
  std::string id;
  ~Admission() {
    if (auto lock = lock_registry()) registry().jobs.erase(id);
  }
};

// Deletes the job's inputs (and a failed job's output) however it ends.
struct JobFiles {
  fs::path folder;
  bool succeeded = false;
  ~JobFiles() {
    std::error_code ec;
    // The error_code overloads keep this destructor from throwing, and a file that was never
    // written is no error.
    fs::remove(folder / "reference.png", ec);
    fs::remove(folder / "generate.py", ec);
    if (!succeeded) fs::remove(folder / "model.glb", ec);
  }
};

std::optional<std::string> read_file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The model the script wrote, its size checked before any byte is read, so
// a runaway output is refused without being loaded. Only a regular file
// counts (opened without waiting, so a pipe left there cannot stall the job;
// a link is not followed out of the job folder).
Result<std::string> read_model(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kNoGlb);
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size < kMinGlbBytes || size > kMaxGlbBytes) return fail(kNotGlb);
  // The size was bounded just above, so this allocates at most 32 MiB whatever the script wrote.
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  // One read may return less than asked, so the loop goes on from what it has; an interrupted read
  // is simply repeated.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kNoGlb);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat ends the loop early. The buffer is cut to what really arrived
  // and its length tested again, so zero padding never passes as model data.
  bytes.resize(got);
  if (bytes.size() < kMinGlbBytes || bytes.compare(0, 4, "glTF") != 0) return fail(kNotGlb);
  return bytes;
}

// The first `count` characters of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < count) {
    // Steps by whole characters: for "é!x" and a count of 2, i goes 0, 2, 3 and the result is
    // "é!", three bytes. The minimum step of 1 keeps the loop moving, and the final min covers a
    // last sequence that claims more bytes than are left.
    i += std::max<std::size_t>(1, utf8_sequence_length(static_cast<unsigned char>(text[i])));
    ++n;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace

Json TeachingConfig::to_json() const {
  Json j;
  j["python"] = python;
  j["root"] = root;
  j["weights"] = weights;
  return j;
}

Status require_app_window(std::string_view label) {
  if (ipc::is_main_window(label)) return {};
  for (std::string_view ok : {"elvy-companion-popup", "elvy-screen-guide"})
    if (label == ok) return {};
  return fail("Open local 3D from the desktop app");
}

std::optional<TeachingConfig> parse_teaching_config(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto v = parse_strict_json(text);
  if (!v) return std::nullopt;
  // The array form is positional: python, root, weights. A fourth element or a non-string refuses
  // it whole.
  if (v->is_array()) {
    if (v->size() != 3) return std::nullopt;
    for (const auto& e : *v)
      if (!e.is_string()) return std::nullopt;
    return TeachingConfig{(*v)[0].get<std::string>(), (*v)[1].get<std::string>(), (*v)[2].get<std::string>()};
  }
  if (!v->is_object()) return std::nullopt;
  TeachingConfig c;
  // Each key is paired with the field it fills. One missing or non-string value drops the whole
  // configuration, so a half-filled one is never returned.
  for (auto [key, out] : {std::pair{"python", &c.python}, {"root", &c.root}, {"weights", &c.weights}}) {
    auto it = v->find(key);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return c;
}

Status check_teaching_runtime(const TeachingConfig& c) {
  // The interpreter path must be absolute, so that its meaning does not depend on the current
  // folder. These checks only look for files; nothing is run, and the first one missing decides
  // the message.
  if (c.python.empty() || c.python.front() != '/' || !is_plain_file(c.python))
    return fail("Choose the installed TripoSR Python executable");
  if (!is_plain_file(fs::path(c.root) / "tsr" / "system.py")) return fail(missing("TripoSR code"));
  if (!is_plain_file(fs::path(c.weights) / "config.yaml")) return fail(missing("model configuration"));
  if (!is_plain_file(fs::path(c.weights) / "model.ckpt")) return fail(missing("model weights"));
  return {};
}

Result<TeachingConfig> load_teaching_config(const fs::path& roaming) {
  if (roaming.empty()) return fail("The roaming application folder could not be determined.");
  auto bytes = read_file_bytes(roaming / kTeachingConfigFile);
  if (!bytes) return fail("Configure the existing local 3D runtime in Rudadozi DI settings first");
  auto c = parse_teaching_config(*bytes);
  if (!c) return fail("Local 3D configuration is invalid");
  // Checked again at every load, because the runtime may have been moved or deleted since the
  // configuration was saved.
  ZEM_CHECK(check_teaching_runtime(*c));
  return *c;
}

Status save_teaching_config(const fs::path& roaming, const TeachingConfig& config) {
  // Runs before anything is written, so a configuration that fails leaves the previously saved one
  // untouched.
  ZEM_CHECK(check_teaching_runtime(config));
  if (roaming.empty()) return fail("The roaming application folder could not be determined.");
  std::error_code ec;
  fs::create_directories(roaming, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return write_file_atomic(roaming / kTeachingConfigFile, to_json_text(config.to_json()));
}

JsonMap teaching_status(const fs::path& roaming) {
  JsonMap out = JsonMap::object();
  auto c = load_teaching_config(roaming);
  out["configured"] = c.ok();
  if (c) {
    out["config"] = JsonMap{{"python", c->python}, {"root", c->root}, {"weights", c->weights}};
    out["message"] = kTeachingReadyMessage;
  } else {
    out["message"] = c.message();
  }
  return out;
}

bool valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  // The ID becomes a folder name, and without "/" or "." it cannot point outside the jobs folder.
  // The unsigned type keeps isalnum defined for bytes from 0x80 up, and the range test refuses
  // those even in a locale that calls them letters.
  for (unsigned char ch : id)
    if (!(std::isalnum(ch) && ch < 0x80) && ch != '-') return false;
  return true;
}

Status cancel_teaching_job(std::string_view id) {
  auto lock = lock_registry();
  if (!lock) return fail("Local queue unavailable");
  auto it = registry().jobs.find(id);
  // An unknown or finished ID is not an error, since a job may end just before its cancel arrives.
  // Setting the flag stops nothing by itself: the job sees it at its next poll and then kills the
  // child.
  if (it != registry().jobs.end()) it->second->store(true);
  return {};
}

std::string last_characters(std::string_view text, std::size_t count) {
  std::size_t i = text.size(), n = 0;
  // Walks backwards one character at a time. With "aé" and a count of 1, i goes from 3 to 2, a
  // continuation byte, then to 1, and "é" comes back whole. A text shorter than the count is
  // returned entire.
  while (i > 0 && n < count) {
    --i;
    // Step back over continuation bytes to the start of a character.
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    ++n;
  }
  return std::string(text.substr(i));
}

void append_error_line(std::string& text, std::string_view line) {
  text += line;
  text += '\n';
  // The newline just added is left out of the size test but is one of the characters kept. ASCII
  // text is cut to 4,000 bytes; text of four-byte characters can keep up to 16,000, because the
  // cut counts characters and the trigger counts bytes.
  if (text.size() - 1 >= kErrorKeepBytes) text = last_characters(text, kErrorKeepChars);
}

Result<Json> run_teaching_job(const TeachingJobOptions& options, std::string_view id, std::string_view reference) {
  if (!valid_job_id(id)) return fail("Invalid local job ID");
  // The configuration and the photo are judged before the slot is taken, so a request refused for
  // either leaves no registry entry or folder behind.
  const TeachingConfig config = ZEM_TRY(load_teaching_config(options.roaming));

  const auto comma = reference.find(',');
  if (comma == std::string_view::npos) return fail("Upload a PNG or JPEG reference");
  const std::string_view kind = reference.substr(0, comma), data = reference.substr(comma + 1);
  if ((kind != "data:image/png;base64" && kind != "data:image/jpeg;base64") || data.size() > kMaxReferenceChars)
    return fail("Use a PNG/JPEG photo under 6 MB");
  auto bytes = base64_decode(data);
  if (!bytes) return fail("Invalid reference image");
  const std::string png = ZEM_TRY(reference_png(*bytes));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto lock = lock_registry();
    if (!lock) return fail("Local queue unavailable");
    // The test and the insertion share one lock; with a gap between them, two callers could both
    // find the registry empty and both start.
    if (!registry().jobs.empty()) return fail("A local 3D job is already running");
    registry().jobs.emplace(std::string(id), flag);
  }
  // Created only after the entry is in the map. Its destructor erases by ID, so building it
  // earlier would let a refused request that reuses a running job's ID remove that job's entry.
  Admission admission{std::string(id)};

  const fs::path folder = options.roaming / "teaching-local" / std::string(id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const fs::path reference_path = folder / "reference.png", script = folder / "generate.py",
                 output = folder / "model.glb";
  ZEM_CHECK(write_file_atomic(reference_path, png));
  ZEM_CHECK(write_file_atomic(script, std::string(teaching_generate_script())));
  // A model left by an earlier job must not pass for this one's.
  fs::remove(output, ec);

  SpawnOptions so;
  // The order matches the script's parser: two positional paths, the reference and then the
  // output, followed by the named options.
  so.argv = {config.python,          script.string(), reference_path.string(), output.string(), "--triposr",
             config.root,            "--weights",     config.weights,          "--offline"};
  so.env = environment_with({{"HF_HUB_OFFLINE", "1"}, {"TRANSFORMERS_OFFLINE", "1"}});
  so.stdout_mode = OutputMode::kPipe;
  so.stderr_mode = OutputMode::kPipe;
  // The limit is on the data segment: GPU runtimes reserve far more
  // address space than they ever use.
  so.sandbox = SandboxLimits{};
  // Whatever the script starts ends with it, however it leaves the
  // script's group and session: the job answers when the interpreter ends.
  so.contain = true;
  // Declared before the child and the reader threads, so the folder is cleaned after they have
  // gone, on failures to start as well.
  JobFiles files{folder};
  SpawnFailure why;
  auto spawned = ChildProcess::spawn(so, &why);
  if (!spawned) {
    if (why.kind == SpawnFailureKind::kSandbox) return fail(why.reason);
    return fail("Local Python could not start: {}", why.reason);
  }
  std::shared_ptr<ChildProcess> child = *spawned;
  UniqueFd out = child->take_stdout(), err = child->take_stderr();
  if (!out) {
    // Killing comes before waiting, since a wait on a script still at work could last as long as
    // the script does.
    child->kill_tree();
    child->wait();
    return fail("Local runtime stdout unavailable");
  }
  if (!err) {
    child->kill_tree();
    child->wait();
    return fail("Local runtime stderr unavailable");
  }

  // Both readers decode lossily and drain their pipe to its end, so the
  // script never blocks on a full pipe whatever bytes it writes.
  LineReaderOptions ro;
  ro.cr_ends_line = false;
  ro.read_size = 8192;
  ro.max_line_bytes = 64u << 10;
  const std::string job_id(id);
  // A script that prints without pause must not flood every web view: the
  // lines reach them at a bounded rate, the last one always.
  CoalescingSender progress_events(options.progress_interval, options.on_progress);
  // The thread owns its pipe end but borrows progress_events, and the collector below borrows
  // error_text. Both must therefore be joined before this function returns, which is what finish
  // does; destroying a joinable std::thread would end the program.
  std::thread progress([fd = std::move(out), ro, job_id, &progress_events] {
    (void)read_lines(
        fd.get(),
        [&](std::string_view line, bool) {
          Json ev;
          ev["id"] = job_id;
          ev["message"] = first_characters(utf8_lossy(line), kProgressChars);
          progress_events.offer(std::move(ev));
        },
        ro);
  });
  // Written by the collector thread without a lock, so it may be read only after finish has joined
  // that thread.
  std::string error_text;
  std::thread collector([fd = std::move(err), ro, &error_text] {
    (void)read_lines(fd.get(), [&](std::string_view line, bool) { append_error_line(error_text, utf8_lossy(line)); },
                     ro);
  });
  // Whatever the script left in its group goes with it; then the pipes
  // close and both readers end.
  auto finish = [&] {
    child->kill_tree();
    child->wait();
    progress.join();
    collector.join();
    // Comes after the joins, when no further line can be offered, so the last line is the one
    // sent.
    progress_events.flush();
  };

  // A steady clock, so that setting the system time neither shortens nor stretches the limit, five
  // minutes by default.
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  std::optional<ExitStatus> exit;
  while (!flag->load() && std::chrono::steady_clock::now() < deadline) {
    // Doubles as the loop's pause. With the default 100 ms poll, a cancel or the deadline is
    // noticed about a tenth of a second late at worst, and held-back progress gets its tick at the
    // same pace.
    exit = child->wait_for(options.poll);
    if (exit) break;
    progress_events.tick();
  }
  // No exit status means the loop ended by cancel or deadline. A script that finished during the
  // last poll is judged by its own status, even if a cancel came meanwhile.
  if (!exit) {
    finish();
    return fail(kCancelled);
  }
  finish();
  if (!exit->success()) return fail("Local 3D failed: {}", last_characters(error_text, kErrorShownChars));

  // A zero exit code is not enough, as the file must also pass the size and header checks. Success
  // is marked only afterwards, so an output refused here is deleted with the inputs.
  const std::string glb = ZEM_TRY(read_model(output));
  files.succeeded = true;
  Json result;
  result["base64"] = base64_encode(glb);
  // A Linux path may hold arbitrary bytes while JSON text must be UTF-8, so the path shown can
  // differ from the real one in undecodable bytes.
  result["outputPath"] = utf8_lossy(output.string());
  result["name"] = "model.glb";
  result["engine"] = "TripoSR CUDA";
  result["semanticParts"] = false;
  return result;
}

}  // namespace zem::local_ai
