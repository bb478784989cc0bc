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
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/all_commands.hpp"
#include "app/application.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/panic_hook.hpp"
#include "shell/startup.hpp"
#include "toolenv/tool_path.hpp"

namespace {

using namespace zem;
using namespace zem::ipc;

// Whole lines to standard output, one writer at a time.
class LineWriter {
 public:
  void write(std::string line) {
    line += '\n';
    std::lock_guard lock(mu_);
    // Straight to the descriptor: one system call per line, no stdio lock.
    std::string_view rest(line);
    while (!rest.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the reader went away
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  std::mutex mu_;
};

LineWriter g_out;

// Longest request line of a session (`session_max_line_bytes`): a 50 MB
// file's text with every byte escaped still fits.
constexpr std::int64_t kDefaultMaxLineBytes = 256ll << 20;

class PrintingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    g_out.write("{\"event\":" + json_quote(event) + ",\"payload\":" + to_json_text(payload) + "}");
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    g_out.write("{\"event\":" + json_quote(event) + ",\"target\":" + json_quote(label) +
                ",\"payload\":" + to_json_text(payload) + "}");
  }
};

// Counts calls not yet answered, so a session ends only when all are.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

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
      "       zemora-cli session [--window LABEL]\n",
      stderr);
  finish(2);
}

std::shared_ptr<const CallerWebview> webview_for(const std::string& label) {
  return std::make_shared<const CallerWebview>(CallerWebview{label, true});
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
      g_out.write("{\"ok\":false,\"error\":" + json_quote("cannot read " + *bytes_file) + "}");
      return 1;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    call.payload = RawBytes{buf.str()};
  } else if (json_text) {
    auto parsed = parse_json(*json_text);
    if (!parsed) {
      g_out.write("{\"ok\":false,\"error\":" +
                  json_quote("invalid JSON payload: " + parsed.message()) + "}");
      return 1;
    }
    call.payload = std::move(*parsed);
  }
  call.webview = webview_for(window);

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
  dispatcher.invoke(std::move(call));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return reply.has_value(); });
  if (reply->ok) {
    g_out.write("{\"ok\":true,\"value\":" + reply->json + "}");
    return 0;
  }
  g_out.write("{\"ok\":false,\"error\":" + reply->json + "}");
  return 1;
}

// `id_text` is the id's JSON text exactly as the request line held it.
void answer_line(const std::string& id_text, const Reply& reply) {
  g_out.write("{\"id\":" + id_text + (reply.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":") +
              reply.json + "}");
}

// --- the request line's own text of its id ---
// Numbers such as 12345678901234567890123 or 1.10 would not survive a trip
// through the parsed value, so the answer repeats the id's bytes.

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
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
// line is read and dropped, and the line is reported as too long.
class BoundedLineReader {
 public:
  explicit BoundedLineReader(std::size_t max_bytes) : max_(max_bytes) {}

  // False at the end of input.
  bool next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
      if (at_ == have_) {
        ssize_t n = ::read(STDIN_FILENO, buf_.data(), buf_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        at_ = 0;
        have_ = static_cast<std::size_t>(n);
      }
      any = true;
      const char* start = buf_.data() + at_;
      const void* nl = std::memchr(start, '\n', have_ - at_);
      std::size_t take = nl ? static_cast<const char*>(nl) - start : have_ - at_;
      if (!too_long) {
        if (line.size() + take > max_) {
          too_long = true;
          std::string().swap(line);
        } else {
          // Grown by doubling up to the cap, never past it.
          if (line.capacity() < line.size() + take)
            line.reserve(std::min(max_, std::max(line.size() + take, line.capacity() * 2)));
          line.append(start, take);
        }
      }
      at_ += take;
      if (nl) {
        ++at_;
        return true;
      }
    }
  }

 private:
  std::size_t max_;
  std::vector<char> buf_ = std::vector<char>(1 << 16);
  std::size_t at_ = 0, have_ = 0;
};

int run_session(const std::shared_ptr<AppHandle>& app, Dispatcher& dispatcher,
                const std::vector<std::string>& args) {
  std::string default_window = "main";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window" && i + 1 < args.size()) default_window = args[++i];
    else usage();
  }
  Outstanding outstanding;
  const auto default_view = webview_for(default_window);
  const auto max_line = static_cast<std::size_t>(
      std::max<std::int64_t>(1, app->settings().integer("session_max_line_bytes", kDefaultMaxLineBytes)));
  BoundedLineReader reader(max_line);
  std::string line;
  bool too_long = false;
  while (reader.next(line, too_long)) {
    if (too_long) {
      answer_line("null", Reply::failure(fmt::format(
                              "invalid request line: longer than {} bytes; it was not run", max_line)));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) {
      answer_line("null", Reply::failure("invalid request line: " +
                                         (parsed ? std::string("not a JSON object") : parsed.message())));
      continue;
    }
    Json& req = *parsed;
    const std::string id = raw_id_text(line).value_or("null");
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      answer_line(id, Reply::failure("invalid request line: \"cmd\" must be a string"));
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
        answer_line(id, Reply::failure("invalid request line: \"bytesBase64\" must be a string"));
        continue;
      }
      auto bytes = base64_decode(req["bytesBase64"].get<std::string>());
      if (!bytes) {
        answer_line(id, Reply::failure("invalid request line: " + bytes.message()));
        continue;
      }
      call.payload = RawBytes{std::move(*bytes)};
    } else {
      call.payload = req.contains("args") ? std::move(req["args"]) : Json::object();
    }
    outstanding.add();
    call.answer = AnswerChannel(
        [id, &outstanding](Reply r) {
          answer_line(id, r);
          outstanding.done();
        },
        call.name);
    dispatcher.invoke(std::move(call));
  }
  outstanding.wait_all();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage();
  toolenv::refresh_tool_path();
  shell::ignore_broken_pipes();
  shell::install_panic_hook();

  auto app = app::build_application(std::make_shared<PrintingEventSink>(), std::nullopt);
  Dispatcher dispatcher(app::all_commands(), app->runtime().commands(), app->runtime().workers());

  std::string mode = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "invoke") finish(run_invoke(app, dispatcher, rest));
  if (mode == "session") finish(run_session(app, dispatcher, rest));
  usage();
}
