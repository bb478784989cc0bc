// zemora-cli: the headless harness over the same dispatcher and states as the
// desktop program, without a window toolkit.
//
//   zemora-cli invoke NAME ['JSON'] [--bytes-file FILE] [--header NAME:VALUE]... [--window LABEL]
//       Prints each event as {"event":NAME,"payload":...}, then
//       {"ok":true,"value":...} (exit 0) or {"ok":false,"error":"..."} (exit 1).
//   zemora-cli session [--window LABEL]
//       Reads {"id":..,"cmd":..,"args":..} lines (optionally "bytesBase64",
//       "headers", "window") and writes {"id":..,"ok":..,"value"|"error":..}
//       and event lines until end of input; state lasts for the session.
//       The id is repeated exactly as sent; a line longer than
//       session_max_line_bytes (256 MiB) is answered with an error and skipped.
//   zemora-cli pages TABLE_FILE
//       Serves the packed front end on 127.0.0.1 as the desktop host serves
//       it (page policy included); prints {"port":N}, ends with its input.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/all_commands.hpp"
#include "app/application.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "desktop_backends.hpp"
#include "page_server.hpp"
#include "ipc/dispatcher.hpp"
#include "local_ai/engine_service.hpp"
#include "platform/xdg/desktop_open.hpp"
#include "secrets/data_protection.hpp"
#include "secrets/master_key_file.hpp"
#include "shell/panic_hook.hpp"
#include "shell/startup.hpp"
#include "toolenv/tool_path.hpp"

namespace {

using namespace zem;
using namespace zem::ipc;

// Whole lines to standard output, one writer at a time. An answer's frame
// and its value go out together by writev, so the value's text is written
// where it lies instead of being copied into a line first; a streamed value
// goes out block by block between its frame's head and tail.
//
// Answers of calls that arrived together may be held back briefly and go out
// with the next line in one system call: any line written after them takes
// them along first (so lines keep the order they were made in), and a timer
// writes them when nothing else comes within a moment.
class LineWriter {
 public:
  using Timer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
  static constexpr std::chrono::milliseconds kHoldAtMost{2};
  static constexpr std::size_t kHeldBytesAtMost = 64u << 10;

  void write(std::string_view line) { write_parts(line, "\n"); }

  // The parts of one line, in one system call where the pipe takes them.
  void write_parts(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::lock_guard lock(mu_);
    write_locked({held_, a, b, c});
    held_.clear();
  }

  // A line that may wait for the next one (another answer is on its way).
  void write_held(std::string_view a, std::string_view b, std::string_view c) {
    std::lock_guard lock(mu_);
    if (!timer_ || held_.size() + a.size() + b.size() + c.size() > kHeldBytesAtMost) {
      write_locked({held_, a, b, c});
      held_.clear();
      return;
    }
    held_.append(a).append(b).append(c);
    if (timer_armed_) return;
    timer_armed_ = true;
    timer_(kHoldAtMost, [this] {
      std::lock_guard lock(mu_);
      timer_armed_ = false;
      write_locked({held_});
      held_.clear();
    });
  }

  void flush() { write_parts({}, {}); }

  // Lets lines be held back; `timer` runs a task after a delay.
  void allow_holding(Timer timer) {
    std::lock_guard lock(mu_);
    timer_ = std::move(timer);
  }

  // head, the stream's text, tail. When the stream fails part way the line
  // is ended unfinished (no reader can take it for an answer) and the
  // failure is given back for an answer of its own.
  Status write_streamed(std::string_view head, JsonStream& stream, std::string_view tail) {
    std::lock_guard lock(mu_);
    const bool head_out = write_locked({held_, head});
    held_.clear();
    if (!head_out) return Error(kJsonSinkClosed);
    bool reader_gone = false;
    Status written = stream.write_to([&](std::string_view piece) {
      if (write_locked({piece})) return true;
      reader_gone = true;
      return false;
    });
    if (reader_gone) return Error(kJsonSinkClosed);
    write_locked({written ? tail : std::string_view("\n")});
    return written;
  }

 private:
  // Writes every part, resuming after short writes; false when the reader went away.
  bool write_locked(std::initializer_list<std::string_view> parts) {
    iovec iov[4];
    int count = 0;
    for (std::string_view p : parts)
      if (!p.empty()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
    iovec* next = iov;
    while (count > 0) {
      ssize_t n = ::writev(STDOUT_FILENO, next, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      auto done = static_cast<std::size_t>(n);
      while (count > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + done;
        next->iov_len -= done;
      }
    }
    return true;
  }

  std::mutex mu_;
  std::string held_;
  Timer timer_;
  bool timer_armed_ = false;
};

LineWriter g_out;

// Longest request line of a session (`session_max_line_bytes`): a 50 MB
// file's text with every byte escaped still fits.
constexpr std::int64_t kDefaultMaxLineBytes = 256ll << 20;

class PrintingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::string line = "{\"event\":";
    append_json_quoted(line, event);
    line += ",\"payload\":";
    append_json(line, payload);
    g_out.write_parts(line, "}\n");
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    std::string line = "{\"event\":";
    append_json_quoted(line, event);
    line += ",\"target\":";
    append_json_quoted(line, label);
    line += ",\"payload\":";
    append_json(line, payload);
    g_out.write_parts(line, "}\n");
  }
};

// Counts calls not yet answered, so a session ends only when all are. The
// count itself is atomic: the reading thread adds and the answering threads
// subtract once per call, and only the last answer needs the lock.
class Outstanding {
 public:
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  void done() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_.load(std::memory_order_acquire) == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<int> count_{0};
};

// The application handle with the desktop program's platform services; the
// ones that talk to the desktop session are opened on first use.
std::shared_ptr<AppHandle> build_cli_application() {
  auto app = app::build_headless_application(std::make_shared<PrintingEventSink>(), std::nullopt);
  cli::provide_desktop_backends_late(*app, app::notification_list_cap(*app));
  return app;
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Running background work (timers, idle workers) is not waited for.
  ::_exit(code);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: zemora-cli invoke NAME ['JSON'] [--bytes-file FILE] [--header NAME:VALUE]... "
      "[--window LABEL]\n"
      "       zemora-cli session [--window LABEL]\n"
      "       zemora-cli pages TABLE_FILE\n",
      stderr);
  finish(2);
}

std::shared_ptr<const CallerWebview> webview_for(const std::string& label) {
  return std::make_shared<const CallerWebview>(CallerWebview{label, true});
}

// Writes one answer, with its call's id when it has one; true when it went
// out as a success. A streamed value that fails part way is followed by the
// failure as an answer of its own. `may_wait`: another answer follows at once.
// `id_text` is the id's JSON text exactly as the request line held it.
bool answer_line(const std::string* id_text, const Reply& reply, bool may_wait = false) {
  std::string head = "{";
  if (id_text) {
    head += "\"id\":";
    head += *id_text;
    head += ',';
  }
  const std::size_t frame = head.size();
  head += reply.ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
  if (!reply.stream) {
    if (may_wait) g_out.write_held(head, reply.json, "}\n");
    else g_out.write_parts(head, reply.json, "}\n");
    return reply.ok;
  }
  Status written = g_out.write_streamed(head, *reply.stream, "}\n");
  if (written || written.message() == kJsonSinkClosed) return written.ok();
  head.resize(frame);
  head += "\"ok\":false,\"error\":";
  g_out.write_parts(head, json_quote(written.message()), "}\n");
  return false;
}

int run_invoke(const std::shared_ptr<AppHandle>& app, Dispatcher& dispatcher,
               const std::vector<std::string>& args) {
  if (args.empty()) usage();
  CommandCall call;
  call.name = args[0];
  call.app = app;
  std::string window = "main";
  std::optional<std::string> json_text;
  std::optional<std::string> bytes_file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--bytes-file" && i + 1 < args.size()) {
      bytes_file = args[++i];
    } else if (a == "--header" && i + 1 < args.size()) {
      const std::string& h = args[++i];
      auto colon = h.find(':');
      if (colon == std::string::npos) usage();
      std::string value = h.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      call.headers.emplace_back(h.substr(0, colon), value);
    } else if (a == "--window" && i + 1 < args.size()) {
      window = args[++i];
    } else if (!json_text) {
      json_text = a;
    } else {
      usage();
    }
  }
  if (bytes_file) {
    std::ifstream in(*bytes_file, std::ios::binary);
    if (!in) {
      answer_line(nullptr, Reply::failure("cannot read " + *bytes_file));
      return 1;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    call.payload = RawBytes{buf.str()};
  } else if (json_text) {
    auto parsed = parse_json(*json_text);
    if (!parsed) {
      answer_line(nullptr, Reply::failure("invalid JSON payload: " + parsed.message()));
      return 1;
    }
    call.payload = std::move(*parsed);
  }
  call.webview = webview_for(window);
  call.takes_streamed_answer = true;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> reply;
  call.answer = AnswerChannel(
      [&](Reply r) {
        std::lock_guard lock(mu);
        reply = std::move(r);
        cv.notify_all();
      },
      call.name);
  // The one call of the process runs on this thread, which would only wait
  // for it otherwise: no hand-off to the command thread or a worker and
  // back, each a wake-up that a busy machine makes late.
  if (const CatalogueEntry* entry = find_command(call.name))
    run_entry(*entry, app::all_commands().handler(*entry), call);
  else
    dispatcher.invoke(std::move(call));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reply.has_value(); });
  return answer_line(nullptr, *reply) ? 0 : 1;
}

// --- the request line's own text of its id ---
// Numbers such as 12345678901234567890123 or 1.10 would not survive a trip
// through the parsed value, so the answer repeats the id's bytes.

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

std::size_t skip_string(std::string_view t, std::size_t i) {
  return std::min(json_string_end(t, i), t.size());
}

std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && std::string_view(",}] \t\r\n").find(t[i]) == std::string_view::npos) ++i;
  return i;
}

// The text of the last top-level "id" member of a line already known to be
// a JSON object (the parser also keeps the last of repeated keys).
std::optional<std::string> raw_id_text(std::string_view t) {
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::optional<std::string> found;
  for (++i;;) {
    i = skip_space(t, i);
    if (i >= t.size() || t[i] != '"') break;
    const std::size_t key_end = skip_string(t, i);
    std::string_view key = t.substr(i, key_end - i);
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') break;
    const std::size_t value_start = skip_space(t, i + 1);
    const std::size_t value_end = skip_value(t, value_start);
    bool is_id = key == "\"id\"";
    if (!is_id && key.find('\\') != std::string_view::npos) {
      auto decoded = parse_json(key);
      is_id = decoded && decoded->is_string() && decoded->get<std::string>() == "id";
    }
    if (is_id) found = std::string(t.substr(value_start, value_end - value_start));
    i = skip_space(t, value_end);
    if (i >= t.size() || t[i] != ',') break;
    ++i;
  }
  return found;
}

// Lines of standard input, each held to `max_bytes`: the rest of a longer
// line is read and dropped, and the line is reported as too long. Short
// lines are cut from a block read ahead; a line that runs past its block
// (a file's text in a write_file call) is read straight into one buffer of
// its own, sized from what the input says is waiting and grown in place, so
// its bytes are neither copied from block to line nor copied again as the
// line grows.
class BoundedLineReader {
 public:
  explicit BoundedLineReader(std::size_t max_bytes) : max_(max_bytes) {}
  ~BoundedLineReader() { std::free(line_); }
  BoundedLineReader(const BoundedLineReader&) = delete;
  BoundedLineReader& operator=(const BoundedLineReader&) = delete;

  // True when a whole line is already read and waiting.
  bool line_waiting() const { return at_ < have_ && std::memchr(buf_.data() + at_, '\n', have_ - at_); }

  // The next line, without its "\n", valid until the next call; false at
  // the end of input.
  bool next(std::string_view& line, bool& too_long) {
    line = {};
    too_long = false;
    size_ = 0;
    if (capacity_ > kKeptLineBuffer) release_line_buffer();
    bool any = false;
    for (;;) {
      if (at_ == have_) {
        if (size_ > 0 && !too_long) {
          // The line goes on past its block: read on into its own buffer.
          switch (read_into_line(line)) {
            case Step::kLine: return true;
            case Step::kEnd: line = {line_, size_}; return true;
            case Step::kMore: continue;
            case Step::kTooLong: too_long = true; continue;
          }
        }
        if (buf_.size() > kBlock) std::vector<char>(kBlock).swap(buf_);
        ssize_t n = ::read(STDIN_FILENO, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (any && !too_long) line = {line_, size_};
          return any;
        }
        at_ = 0;
        have_ = static_cast<std::size_t>(n);
      }
      any = true;
      const char* start = buf_.data() + at_;
      const void* nl = std::memchr(start, '\n', have_ - at_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : have_ - at_;
      at_ += take;
      if (!nl && !too_long && size_ == 0) {
        // A line not ended in its block gets its own buffer.
        if (take > max_) {
          too_long = true;
        } else {
          reserve(take + waiting_bytes());
          std::memcpy(line_, start, take);
          size_ = take;
        }
        continue;
      }
      if (!too_long && size_ > 0) {
        if (size_ + take > max_) {
          too_long = true;
        } else {
          reserve(size_ + take);
          std::memcpy(line_ + size_, start, take);
          size_ += take;
        }
      }
      if (nl) {
        ++at_;
        if (size_ == 0 && take > max_) too_long = true;
        if (too_long) return true;
        line = size_ > 0 ? std::string_view(line_, size_) : std::string_view(start, take);
        return true;
      }
    }
  }

 private:
  enum class Step { kLine, kEnd, kMore, kTooLong };
  static constexpr std::size_t kBlock = 1 << 16;
  static constexpr std::size_t kKeptLineBuffer = 8u << 20;
  static constexpr std::size_t kLongReadAtMost = 8u << 20;

  // Bytes the input holds ready to read (a pipe's content, the rest of a file).
  static std::size_t waiting_bytes() {
    int n = 0;
    return ::ioctl(STDIN_FILENO, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Room for `bytes` of line; grown at least twofold, never past the cap
  // (realloc moves a large buffer's pages rather than its bytes).
  void reserve(std::size_t bytes) {
    bytes = std::min(bytes, max_);
    if (bytes <= capacity_) return;
    const std::size_t grown = std::min(max_, std::max(bytes, capacity_ * 2));
    void* p = std::realloc(line_, grown);
    if (!p) throw std::bad_alloc();
    line_ = static_cast<char*>(p);
    capacity_ = grown;
  }

  void release_line_buffer() {
    std::free(line_);
    line_ = nullptr;
    capacity_ = 0;
  }

  // One read into the line's buffer; what follows its end goes back to the
  // block for the lines after it.
  Step read_into_line(std::string_view& line) {
    if (size_ >= max_) {  // one byte more decides: the end of the line, or too long
      char c;
      ssize_t n;
      do n = ::read(STDIN_FILENO, &c, 1);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return Step::kEnd;
      if (c == '\n') {
        line = {line_, size_};
        return Step::kLine;
      }
      size_ = 0;
      return Step::kTooLong;
    }
    reserve(size_ + std::max(waiting_bytes(), kBlock));
    // Read in pieces, so what follows the line's end (copied back to the
    // block) stays small however much input is waiting.
    const std::size_t piece = std::min(capacity_ - size_, kLongReadAtMost);
    ssize_t n;
    do n = ::read(STDIN_FILENO, line_ + size_, piece);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return Step::kEnd;
    const char* fresh = line_ + size_;
    const auto got = static_cast<std::size_t>(n);
    const void* nl = std::memchr(fresh, '\n', got);
    if (!nl) {
      size_ += got;
      return Step::kMore;
    }
    const auto take = static_cast<std::size_t>(static_cast<const char*>(nl) - fresh);
    const std::size_t after = got - take - 1;
    if (after > buf_.size()) buf_.resize(after);
    std::memcpy(buf_.data(), fresh + take + 1, after);
    at_ = 0;
    have_ = after;
    size_ += take;
    line = {line_, size_};
    return Step::kLine;
  }

  std::size_t max_;
  std::vector<char> buf_ = std::vector<char>(kBlock);
  std::size_t at_ = 0, have_ = 0;
  char* line_ = nullptr;  // the current line, when it did not fit its block
  std::size_t size_ = 0, capacity_ = 0;
};

int run_session(const std::shared_ptr<AppHandle>& app, Dispatcher& dispatcher,
                const std::vector<std::string>& args) {
  std::string default_window = "main";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window" && i + 1 < args.size()) default_window = args[++i];
    else usage();
  }
  const std::string null_id = "null";
  Outstanding outstanding;
  const auto default_view = webview_for(default_window);
  const auto max_line = static_cast<std::size_t>(
      std::max<std::int64_t>(1, app->settings().integer("session_max_line_bytes", kDefaultMaxLineBytes)));
  BoundedLineReader reader(max_line);
  std::string_view line;
  // Calls whose lines were already read go to the dispatcher together. The
  // answer of a synchronous call that another one of its batch follows may
  // wait to go out with the next.
  g_out.allow_holding([app](std::chrono::milliseconds delay, std::function<void()> task) {
    app->runtime().timers().after(delay, std::move(task));
  });
  std::vector<CommandCall> ready;
  std::shared_ptr<std::vector<char>> followed;  // per call of the batch
  auto dispatch_ready = [&] {
    if (ready.empty()) return;
    bool later_sync = false;
    for (std::size_t i = ready.size(); i-- > 0;) {
      const CatalogueEntry* entry = find_command(ready[i].name);
      const bool sync = entry && entry->execution == Execution::kSync;
      (*followed)[i] = sync && later_sync;
      later_sync = later_sync || sync;
    }
    followed = nullptr;
    dispatcher.invoke_all(ready);
  };
  // An unusable line is answered after the calls before it were handed on.
  auto refuse = [&](const std::string& id, const Reply& reply) {
    dispatch_ready();
    answer_line(&id, reply);
  };
  bool too_long = false;
  while (true) {
    if (!ready.empty() && (!reader.line_waiting() || ready.size() >= 256)) dispatch_ready();
    if (!reader.next(line, too_long)) break;
    if (too_long) {
      refuse(null_id, Reply::failure(fmt::format(
                          "invalid request line: longer than {} bytes; it was not run", max_line)));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
      refuse(null_id, Reply::failure("invalid request line: " +
                                          (parsed ? std::string("not a JSON object") : parsed.message())));
      continue;
    }
    Json& req = *parsed;
    const std::string id = raw_id_text(line).value_or("null");
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      refuse(id, Reply::failure("invalid request line: \"cmd\" must be a string"));
      continue;
    }
    CommandCall call;
    call.name = req["cmd"].get<std::string>();
    call.app = app;
    if (req.contains("window") && req["window"].is_string())
      call.webview = webview_for(req["window"].get<std::string>());
    else
      call.webview = default_view;
    if (req.contains("headers") && req["headers"].is_object()) {
      for (auto it = req["headers"].begin(); it != req["headers"].end(); ++it)
        if (it.value().is_string()) call.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
    if (req.contains("bytesBase64")) {
      if (!req["bytesBase64"].is_string()) {
        refuse(id, Reply::failure("invalid request line: \"bytesBase64\" must be a string"));
        continue;
      }
      auto bytes = base64_decode(req["bytesBase64"].get<std::string>());
      if (!bytes) {
        refuse(id, Reply::failure("invalid request line: " + bytes.message()));
        continue;
      }
      call.payload = RawBytes{std::move(*bytes)};
    } else {
      call.payload = req.contains("args") ? std::move(req["args"]) : Json::object();
    }
    outstanding.add();
    call.takes_streamed_answer = true;
    if (!followed) followed = std::make_shared<std::vector<char>>();
    followed->push_back(0);
    call.answer = AnswerChannel(
        [id = std::move(id), &outstanding, followed, at = ready.size()](Reply r) {
          answer_line(&id, r, (*followed)[at] != 0);
          outstanding.done();
        },
        call.name);
    ready.push_back(std::move(call));
  }
  dispatch_ready();
  outstanding.wait_all();
  g_out.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage();
  // The page server needs none of the app's states.
  if (args[0] == "pages") return cli::run_pages({args.begin() + 1, args.end()});
  toolenv::refresh_tool_path();
  shell::ignore_broken_pipes();
  shell::install_panic_hook();

  auto app = build_cli_application();
  Dispatcher dispatcher(app::all_commands(), app->runtime().commands(), app->runtime().workers());

  // Large answers go out faster through a larger pipe, when standard output
  // is one and the system allows it.
  ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);

  std::string mode = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "invoke") finish(run_invoke(app, dispatcher, rest));
  if (mode == "session") finish(run_session(app, dispatcher, rest));
  usage();
}
