#include "workspace/file_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <re2/re2.h>

#include "core/child_process.hpp"
#include "core/json_stream.hpp"
#include "core/sys_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_launch.hpp"
#include "toolenv/tool_path.hpp"
#include "guard/workspace_guard.hpp"
#include "toolenv/tool_run_result.hpp"
#include "workspace/file_entry.hpp"
#include "workspace/tree_walk.hpp"

namespace zem::workspace {

namespace {

constexpr std::array<std::string_view, 5> kWalkSkipNames = {".git", "dist", "target",
                                                            ".zem-memory", "node_modules"};
constexpr int kGrepMaxDepth = 10;
constexpr int kGlobMaxDepth = 12;

bool is_walk_skip_name(std::string_view name) {
  return std::find(kWalkSkipNames.begin(), kWalkSkipNames.end(), name) != kWalkSkipNames.end();
}

// --- rg ---

std::string search_path_list(const SearchTools& tools) {
  return tools.path_list ? *tools.path_list : toolenv::tool_path();
}

// rg is looked up along the tool PATH alone, not in the other install
// places the executable locator knows.
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = std::min(path_list.find(':', start), path_list.size());
    std::string_view dir = path_list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/' || dir.find('\0') != std::string_view::npos) continue;
    std::string candidate = join_path_text(dir, name);
    if (toolenv::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The search waits for rg; a run that never ends is stopped after this.
constexpr std::chrono::minutes kRgSearchLimit{10};

// Runs rg with its output gathered whole. Fails with the system error text
// when rg cannot be started.
Result<CapturedRun> run_rg(const std::string& rg, std::vector<std::string> args,
                           std::chrono::milliseconds limit) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return Error(os_error_text(EINVAL));
  SpawnOptions options = toolenv::build_tool_command(rg);
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  return run_captured(std::move(options), limit, std::numeric_limits<std::size_t>::max());
}

// rg, when it is on the tool PATH and starts.
std::optional<std::string> probe_rg(const std::string& path_list) {
  auto rg = find_on_path("rg", path_list);
  if (!rg || !run_rg(*rg, {"--version"}, toolenv::kVersionProbeLimit)) return std::nullopt;
  return rg;
}

Error rg_timed_out() {
  return fail("rg error: the search did not finish within {} minutes", kRgSearchLimit.count());
}

// The answer of a content search is held to what the tool runner keeps of
// a command's output: whole lines up to the cap, then only a count, so one
// huge file of matches costs neither memory nor a giant answer.
constexpr std::size_t kGrepOutputCap = toolenv::kToolOutputAppendWhileAtMost + 1;

std::string left_out_note(std::uint64_t count) {
  return fmt::format("[{} more matching line{} not shown: the search output is limited to {} bytes]",
                     count, count == 1 ? "" : "s", kGrepOutputCap);
}

// rg's output as it streams in: whole lines (with their "\n") handed on,
// a piece's worth at a time, while the lines so far fit under the cap; the
// ones after are only counted and named in a closing note. `emit` answers
// false when its reader went away.
class CappedLines {
 public:
  using Emit = std::function<bool(std::string_view)>;
  explicit CappedLines(Emit emit) : emit_(std::move(emit)) {}

  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (full_) {
        count_left_out(bytes);
        break;
      }
      std::size_t nl = bytes.find('\n');
      std::string_view piece = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl + 1);
      bytes.remove_prefix(piece.size());
      if (kept_ + line_.size() + piece.size() <= kGrepOutputCap) {
        line_.append(piece);
      } else {
        full_ = true;
        std::string().swap(line_);
      }
      in_line_ = true;
      if (nl != std::string_view::npos) end_line();
    }
    return flush();
  }

  bool finish() {
    if (in_line_) end_line();
    if (left_out_ > 0) ready_ += left_out_note(left_out_) + "\n";
    return flush();
  }

 private:
  void end_line() {
    in_line_ = false;
    if (full_) {
      ++left_out_;
      return;
    }
    kept_ += line_.size();
    ready_ += line_;
    line_.clear();
  }

  // Once the cap is full only the number of lines matters: the ends of
  // lines are counted in one pass over the bytes, without splitting them.
  void count_left_out(std::string_view bytes) {
    std::uint64_t ends = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))))) {
      ++ends;
      ++at;
    }
    left_out_ += ends;
    in_line_ = ends == 0 || bytes.back() != '\n';
  }

  // The whole lines of one piece of output go on together.
  bool flush() {
    if (ready_.empty()) return true;
    const bool ok = emit_(ready_);
    ready_.clear();
    return ok;
  }

  Emit emit_;
  std::string line_, ready_;
  std::size_t kept_ = 0;
  bool full_ = false, in_line_ = false;
  std::uint64_t left_out_ = 0;
};

// rg's output answered as one JSON string while rg prints it, so a search
// with many hits goes out as it comes instead of being gathered first. The
// writer replaces bytes that are not UTF-8 as grep_files' lossy decoding
// does, and holds it to the same cap as the gathered answer. A search that
// overruns its time fails part way.
class RgOutputStream final : public JsonStream {
 public:
  explicit RgOutputStream(std::shared_ptr<ChildProcess> rg)
      : rg_(std::move(rg)), deadline_(std::chrono::steady_clock::now() + kRgSearchLimit) {}
  ~RgOutputStream() override {
    if (!drained_) rg_->kill_tree();
  }

  Status write_to(const JsonSink& sink) override {
    if (drained_) return fail("rg error: the output was already written");
    drained_ = true;
    JsonStringPieces text(sink);
    if (!text.begin()) return fail(kJsonSinkClosed);
    CappedLines lines([&](std::string_view line) { return text.add(line); });
    DrainedRun run = drain_child(*rg_, deadline_, [&](std::string_view piece) { return lines.feed(piece); },
                                 1u << 16);
    if (run.stopped) return fail(kJsonSinkClosed);
    if (run.timed_out) return rg_timed_out();
    if (!lines.finish() || !text.finish()) return fail(kJsonSinkClosed);
    return {};
  }

 private:
  std::shared_ptr<ChildProcess> rg_;
  std::chrono::steady_clock::time_point deadline_;
  bool drained_ = false;
};

// rg started for a search with its output piped; nothing when it cannot
// start. Its PATH is the list it was found on, not the tool PATH built
// afresh from the user's files a second time for one search.
std::shared_ptr<ChildProcess> start_rg(const std::string& rg, const std::string& path_list,
                                       std::vector<std::string> args) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return nullptr;
  SpawnOptions options;
  options.argv = {rg};
  options.env = environment_with({{"PATH", path_list}});
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  options.stdout_mode = OutputMode::kPipe;
  options.stderr_mode = OutputMode::kPipe;
  auto child = ChildProcess::spawn(options);
  if (!child) return nullptr;
  if (options.stdin_mode == StdinMode::kPipe) (*child)->take_stdin().reset();
  return std::move(*child);
}

Result<std::string> rg_output(const std::string& rg, std::vector<std::string> args) {
  auto run = run_rg(rg, std::move(args), kRgSearchLimit);
  if (!run) return fail("rg error: {}", run.message());
  if (run->timed_out)
    return fail("rg error: the search did not finish within {} minutes", kRgSearchLimit.count());
  return utf8_lossy(run->out);
}

Result<std::string> rg_search_output(const std::string& rg, std::vector<std::string> args) {
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return fail("rg error: {}", os_error_text(EINVAL));
  SpawnOptions options = toolenv::build_tool_command(rg);
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  std::string out;
  CappedLines lines([&](std::string_view line) {
    out.append(line);
    return true;
  });
  auto run = run_streaming(std::move(options), kRgSearchLimit,
                           [&](std::string_view chunk) { lines.feed(chunk); });
  if (!run) return fail("rg error: {}", run.message());
  if (run->timed_out) return rg_timed_out();
  lines.finish();
  return utf8_lossy(out);
}

// rg and the walk read what `path` names; a FIFO or a device would block
// the command until something writes to it, so only folders and regular
// files are searched (a missing path still answers an empty text).
Status check_searchable(std::string_view path) {
  struct stat st;
  if (path.find('\0') != std::string_view::npos || ::stat(std::string(path).c_str(), &st) != 0)
    return {};
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return {};
  return fail("Cannot search {}: it is not a folder or a regular file", path);
}

std::vector<std::string> grep_rg_args(std::string_view pattern, std::string_view path,
                                      const std::optional<std::string>& glob) {
  std::vector<std::string> args = {"--color=never", "--line-number", "--no-heading", "-e",
                                   std::string(pattern)};
  if (glob) {
    args.push_back("--glob");
    args.push_back(*glob);
  }
  args.push_back("--");
  args.push_back(std::string(path));
  return args;
}

// Splits at "\n", dropping a "\r" before it; no empty piece after a final "\n".
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
    }
    f(line);
  }
}

// --- content search without rg ---

// Finds the lines a pattern matches. The pattern is compiled twice: as given,
// to judge one line, and in multi-line form that never matches across a line
// end, to skip quickly through whole files to the lines worth judging. The
// quick form is used only where it cannot miss a line the plain form finds.
class LineMatcher {
 public:
  explicit LineMatcher(std::string_view pattern) : line_(pattern, RE2::Quiet) {
    const bool anchored_to_text = pattern.find("\\A") != std::string_view::npos ||
                                  pattern.find("\\z") != std::string_view::npos;
    const bool may_clear_flags = pattern.find("(?") != std::string_view::npos &&
                                 pattern.find('-') != std::string_view::npos;
    line_end_sensitive_ = pattern.find('$') != std::string_view::npos;
    if (line_.ok() && !anchored_to_text && !may_clear_flags) {
      RE2::Options options(RE2::Quiet);
      options.set_never_nl(true);
      auto whole = std::make_unique<RE2>("(?m)" + std::string(pattern), options);
      if (whole->ok()) whole_ = std::move(whole);
    }
  }

  bool ok() const { return line_.ok(); }
  const std::string& error() const { return line_.error(); }

  // Calls f(line_number, line) for each matching line of `text`.
  template <typename F>
  void for_each_match(std::string_view text, F&& f) const {
    const bool quick = whole_ && !(line_end_sensitive_ && std::memchr(text.data(), '\r', text.size()));
    if (!quick) {
      std::size_t number = 0;
      for_each_line(text, [&](std::string_view line) {
        ++number;
        if (RE2::PartialMatch(line, line_)) f(number, line);
      });
      return;
    }
    std::size_t pos = 0, number = 1;
    while (pos < text.size()) {
      re2::StringPiece found;
      if (!whole_->Match(text, pos, text.size(), RE2::UNANCHORED, &found, 1)) return;
      std::size_t at = static_cast<std::size_t>(found.data() - text.data());
      if (at >= text.size() && text.back() == '\n') return;
      std::size_t line_start = pos;
      if (at > pos) {
        const void* nl = ::memrchr(text.data() + pos, '\n', at - pos);
        if (nl) line_start = static_cast<const char*>(nl) - text.data() + 1;
      }
      number += static_cast<std::size_t>(
          std::count(text.data() + pos, text.data() + line_start, '\n'));
      std::size_t line_end = text.find('\n', at);
      std::string_view line = text.substr(line_start, (line_end == std::string_view::npos
                                                           ? text.size()
                                                           : line_end) - line_start);
      if (line_end != std::string_view::npos && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      if (RE2::PartialMatch(line, line_)) f(number, line);
      if (line_end == std::string_view::npos) return;
      pos = line_end + 1;
      ++number;
    }
  }

 private:
  RE2 line_;
  std::unique_ptr<RE2> whole_;
  bool line_end_sensitive_ = false;
};

// A file's content when it is a regular file within the size cap.
std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kFileSizeCap)
    return std::nullopt;
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  while (have < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

Json lines_to_json(std::string_view text) {
  Json out = Json::array();
  for_each_line(text, [&](std::string_view line) { out.push_back(std::string(line)); });
  return out;
}

}  // namespace

std::string glob_to_regex(std::string_view pattern) {
  static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
  std::string escaped;
  for (char c : pattern) {
    if (c == '\\') c = '/';
    if (kMeta.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  std::string out = "^";
  for (std::size_t i = 0; i < escaped.size();) {
    if (escaped.compare(i, 4, "\\*\\*") == 0) {
      out += ".*";
      i += 4;
    } else if (escaped.compare(i, 2, "\\*") == 0) {
      out += "[^/]*";
      i += 2;
    } else if (escaped.compare(i, 2, "\\?") == 0) {
      out += '.';
      i += 2;
    } else if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      out.append(escaped, i, 2);
      i += 2;
    } else {
      out += escaped[i++];
    }
  }
  out += '$';
  return out;
}

Result<std::string> grep_walk_files(std::string_view pattern, std::string_view path) {
  LineMatcher matcher(pattern);
  if (!matcher.ok()) return fail("Invalid pattern: {}", matcher.error());
  ZEM_CHECK(check_searchable(path));
  std::string hits;
  bool first = true;
  std::uint64_t left_out = 0;
  WalkOptions options{kGrepMaxDepth, is_walk_skip_name};
  walk_tree(std::string(path), options, [&](const WalkEntry& e) {
    if (e.is_dir) return WalkStep::kDescend;
    if (!e.is_file) return WalkStep::kNext;
    auto text = read_small_file(e.path);
    if (!text || !is_valid_utf8(*text)) return WalkStep::kNext;
    std::string path_text;
    matcher.for_each_match(*text, [&](std::size_t number, std::string_view line) {
      if (left_out > 0) {
        ++left_out;
        return;
      }
      if (path_text.empty()) path_text = utf8_lossy(e.path);
      std::string hit = fmt::format("{}:{}: {}", path_text, number, trim_unicode(line));
      if (hits.size() + (first ? 0 : 1) + hit.size() > kGrepOutputCap) {
        left_out = 1;
        return;
      }
      if (!first) hits += '\n';
      first = false;
      hits += hit;
    });
    return WalkStep::kNext;
  });
  if (left_out > 0) hits += (first ? "" : "\n") + left_out_note(left_out);
  return hits;
}

Result<std::string> grep_files(std::string_view pattern, std::string_view path,
                               const std::optional<std::string>& glob, const SearchTools& tools) {
  ZEM_CHECK(check_searchable(path));
  const std::string path_list = search_path_list(tools);
  auto rg = probe_rg(path_list);
  if (!rg) return grep_walk_files(pattern, path);
  return rg_search_output(*rg, grep_rg_args(pattern, path, glob));
}

// rg is started once: a search that cannot start it is the probe failing.
Result<ipc::JsonAnswer> grep_files_answer(std::string_view pattern, std::string_view path,
                                          const std::optional<std::string>& glob,
                                          const SearchTools& tools) {
  ZEM_CHECK(check_searchable(path));
  const std::string path_list = search_path_list(tools);
  if (auto rg = find_on_path("rg", path_list))
    if (auto child = start_rg(*rg, path_list, grep_rg_args(pattern, path, glob)))
      return ipc::JsonAnswer{{}, std::make_shared<RgOutputStream>(std::move(child))};
  return ipc::JsonAnswer{{}, std::make_shared<JsonStringStream>(ZEM_TRY(grep_walk_files(pattern, path)))};
}

Result<Json> search_files(const guard::ActiveWorkspaceState& state, std::string_view root,
                          std::string_view query, std::uint64_t max) {
  ZEM_TRY(guard_workspace_path(state, root, "search files"));
  Json hits = Json::array();
  if (max == 0) return hits;
  const std::string needle = to_lower_unicode(query);
  std::uint64_t count = 0;
  WalkOptions options{-1, [](std::string_view name) { return name.front() == '.'; }};
  walk_tree(std::string(root), options, [&](const WalkEntry& e) {
    std::string name = utf8_lossy(e.name);
    if (to_lower_unicode(name).find(needle) != std::string::npos) {
      struct stat st;
      bool ok = ::stat(e.path.c_str(), &st) == 0;
      hits.push_back(file_entry_json(
          make_file_entry(std::move(name), utf8_lossy(e.path), e.path, ok ? &st : nullptr)));
      if (++count >= max) return WalkStep::kStop;
    }
    return WalkStep::kDescend;
  });
  return hits;
}

Result<ipc::JsonAnswer> search_files_answer(const guard::ActiveWorkspaceState& state, std::string_view root,
                                            std::string_view query, std::uint64_t max) {
  ZEM_TRY(guard::guard_workspace_path(state, root, "search files"));
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  if (max == 0) return ipc::JsonAnswer{"[]", nullptr};
  const std::string needle = to_lower_unicode(query);
  std::uint64_t count = 0;
  WalkOptions options{-1, [](std::string_view name) { return name.front() == '.'; }};
  walk_tree(std::string(root), options, [&](const WalkEntry& e) {
    if (to_lower_unicode(utf8_lossy(e.name)).find(needle) != std::string::npos) {
      struct stat st;
      const bool ok = ::stat(e.path.c_str(), &st) == 0;
      const FileEntry entry = make_file_entry({}, {}, e.path, ok ? &st : nullptr);
      // name and path are written from their bytes: the writer replaces
      // what is not UTF-8 as the lossy decoding of FileEntry does.
      w.begin_object().key("name").string(e.name).key("path").string(e.path);
      w.key("is_dir").boolean(entry.is_dir).key("size").number(entry.size);
      w.key("ext").string(entry.ext).key("modified").number(entry.modified).end_object();
      if (++count >= max) return WalkStep::kStop;
    }
    return WalkStep::kDescend;
  });
  w.end_array();
  return ipc::JsonAnswer{std::move(out), nullptr};
}

Result<Json> glob_walk_files(std::string_view pattern, std::string_view path) {
  RE2 expression(glob_to_regex(pattern), RE2::Quiet);
  if (!expression.ok()) return fail("Invalid glob: {}", expression.error());
  Json hits = Json::array();
  WalkOptions options{kGlobMaxDepth, is_walk_skip_name};
  walk_tree(std::string(path), options, [&](const WalkEntry& e) {
    if (e.is_dir) return WalkStep::kDescend;
    if (!e.is_file) return WalkStep::kNext;
    std::string relative = utf8_lossy(std::string_view(e.path).substr(e.base_length));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (RE2::PartialMatch(relative, expression)) hits.push_back(utf8_lossy(e.path));
    return WalkStep::kNext;
  });
  return hits;
}

Result<Json> glob_files(std::string_view pattern, std::string_view path,
                        const SearchTools& tools) {
  const std::string path_list = search_path_list(tools);
  auto rg = probe_rg(path_list);
  if (!rg) return glob_walk_files(pattern, path);
  std::string out =
      ZEM_TRY(rg_output(*rg, {"--files", "--glob", std::string(pattern), "--", std::string(path)}));
  return lines_to_json(out);
}

}  // namespace zem::workspace
