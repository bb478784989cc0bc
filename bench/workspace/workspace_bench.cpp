// Workspace file commands against the usual command-line tools, in one run,
// like with like:
//
// whole process against whole process (each side started through /bin/sh,
// its standard output read to the end through a pipe):
//   zemora-cli invoke read_file, 50 MiB of text with quotes,  vs  cat FILE | cat
//     backslashes and tabs
//   zemora-cli invoke read_file, 50 MiB of text with a quote, vs  cat FILE | cat
//     a backslash, a tab and non-ASCII letters on every line
//     (the aim for both texts: at most twice cat's time, at 10 MiB
//     (ZEM_BENCH_SCALE=0.05) as at 50)
//   zemora-cli invoke read_dir, 100,000 entries               vs  find DIR -maxdepth 1 -printf | sort
//   zemora-cli invoke grep_files, ~50,000 hits                vs  rg with the same options
//   zemora-cli session: search_files on 200,000 files         vs  find -iname '*q*'
//   zemora-cli session: write_file of 50 MiB                  vs  cp FILE COPY && sync COPY
//     (the same bytes written and fsynced; ours also renames its temporary
//     file over the target and fsyncs the folder, under a millisecond here;
//     the peer's truncation of the old copy costs what our rename's release
//     of the old file does)
//
// call against call inside this process:
//   the JSON writer on each 50 MiB text     vs  the JSON library's dump of it
//   read_dir's answer written without a tree  vs  the tree built and dumped by the library
//   grep_files' own walk (no rg)            vs  grep -rn through the same child-process layer
//   grep_files' answer streamed from rg     vs  rg's output gathered by the same child-process layer
//
// Each pair runs in interleaved rounds after a warm-up; the ratio of the
// medians is printed with the spread of the per-round ratios and the load.
//
//   workspace_bench BUILD_DIR [WORK_FOLDER]   (ZEM_BENCH_SCALE=0.1 for a quick run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../bench_pairs.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/json_stream.hpp"
#include "toolenv/executable_locator.hpp"
#include "toolenv/tool_path.hpp"
#include "workspace/directory_listing.hpp"
#include "workspace/file_search.hpp"
#include "guard/workspace_state.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double scale() {
  const char* s = std::getenv("ZEM_BENCH_SCALE");
  double v = s ? std::atof(s) : 1.0;
  return v > 0 ? v : 1.0;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "workspace bench: %s\n", why.c_str());
  std::exit(1);
}

// Runs a shell command line and reads its standard output to the end
// through a pipe (not /dev/null: grep and rg notice it and stop at the first
// match); gives the bytes read and their first few.
struct Output {
  std::size_t bytes = 0;
  std::string head;
};

Output run_shell(const std::string& line, const char* input_file = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (input_file) posix_spawn_file_actions_addopen(&fa, 0, input_file, O_RDONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
    die("cannot start /bin/sh");
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  static char buf[1 << 16];
  Output o;
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    if (o.head.size() < 64) o.head.append(buf, std::min<std::size_t>(64 - o.head.size(), n));
    o.bytes += static_cast<std::size_t>(n);
  }
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // grep and find answer 1 when nothing matched; anything else is a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) die("failed: " + line);
  return o;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void print_pair(const std::string& what, const std::string& peer_name, const bench::Pair& p,
                const std::string& extra = {}) {
  std::printf("%-40s ours %8.1f ms  %-34s %8.1f ms  %s%s\n", what.c_str(), p.ours * 1e3, peer_name.c_str(),
              p.peer * 1e3, bench::ratio_text(p).c_str(), extra.c_str());
  std::fflush(stdout);
}

// A whole-process pair; ours must answer {"ok":true...} (its last line for
// a session).
void compare_processes(const std::string& what, const std::string& ours, const std::string& peer,
                       const std::string& peer_name, const char* ours_input = nullptr) {
  Output a, b;
  auto p = bench::run_pairs(
      bench::rounds_from_env(7), [&] { return bench::seconds([&] { a = run_shell(ours, ours_input); }); },
      [&] { return bench::seconds([&] { b = run_shell(peer); }); });
  if (a.head.find("\"ok\":true") == std::string::npos) die(what + ": answered " + a.head);
  print_pair(what, peer_name, p, fmt::format("  ({} / {} bytes)", a.bytes, b.bytes));
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) die("cannot write " + p.native());
}

// A folder of `count` small files and some folders.
void make_flat_folder(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    if (i % 50 == 0) fs::create_directory(dir / fmt::format("Folder{:06}", i));
    else write_text(dir / fmt::format("file_{:06}.txt", i), "x");
  }
}

// `files` empty files spread over folders three levels deep; about one name
// in eight holds a "q".
void make_name_tree(const fs::path& root, int files) {
  const int per_folder = 100;
  for (int i = 0; i < files; ++i) {
    int folder = i / per_folder;
    fs::path dir = root / fmt::format("a{:02}", folder % 20) / fmt::format("b{:03}", folder / 20);
    if (i % per_folder == 0) fs::create_directories(dir);
    std::string name = i % 8 == 0 ? fmt::format("quiz_{:06}.md", i) : fmt::format("item_{:06}.rs", i);
    write_text(dir / name, "");
  }
}

// About `bytes` of source-like text, with a "needle_call" on one line in
// twenty, plus skipped folders the walk must not read.
void make_source_tree(const fs::path& root, std::size_t bytes) {
  static const char* words[] = {"let", "value", "match", "return", "struct", "impl", "self",
                                "fn", "count", "index", "buffer", "result", "parse", "map"};
  std::mt19937 rng(7);
  std::size_t written = 0;
  int file = 0;
  while (written < bytes) {
    fs::path dir = root / fmt::format("src{:02}", file % 40) / fmt::format("mod{:02}", file / 40 % 25);
    fs::create_directories(dir);
    std::string text;
    while (text.size() < 25000) {
      int n = 4 + rng() % 6;
      text += "    ";
      for (int w = 0; w < n; ++w) {
        text += words[rng() % 14];
        text += w + 1 < n ? " " : (rng() % 20 == 0 ? " needle_call(\"x\");\n" : ";\n");
      }
    }
    write_text(dir / fmt::format("file{:05}.rs", file++), text);
    written += text.size();
  }
  for (const char* skipped : {"node_modules", ".git", "target"}) {
    fs::create_directories(root / skipped);
    write_text(root / skipped / "skip.rs", "needle_call();\n");
  }
}

// 50 MiB of source-like text: tabs at line starts, quoted strings with
// escaped quotes, paths with backslashes.
std::string make_escaped_text(std::size_t size) {
  static const char* words[] = {"let", "value", "match", "return", "struct", "impl", "self",
                                "fn", "count", "index", "buffer", "result", "parse", "map"};
  std::mt19937 rng(5);
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    text.append(rng() % 4, '\t');
    for (int w = 0, n = 3 + rng() % 7; w < n; ++w) {
      text += words[rng() % 14];
      text += ' ';
    }
    switch (rng() % 10) {
      case 0: case 1: case 2: text += "= \"text \\\"quoted\\\" here\";"; break;
      case 3: case 4: text += "// path C:\\\\dir\\\\file"; break;
      default: break;
    }
    text += '\n';
  }
  text.resize(size);
  return text;
}


// 50 MiB of text where every line needs escapes and holds letters beyond
// ASCII, as code, JSON and logs do: a tab, a quoted string with accented
// and other letters, a path with backslashes. Ends on a whole character.
std::string make_escape_heavy_text(std::size_t size) {
  static const char* words[] = {"let", "value", "match", "return", "struct", "impl", "self",
                                "fn", "count", "index", "buffer", "result", "parse", "map"};
  static const char* letters[] = {"\xc3\xa9", "\xc3\xbc", "\xc3\x9f", "\xc3\xb1", "\xc3\xb8", "\xd0\xb6",
                                  "\xce\xbb", "\xe2\x82\xac", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  std::mt19937 rng(11);
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    text.append(1 + rng() % 3, '\t');
    for (int w = 0, n = 3 + rng() % 6; w < n; ++w) {
      text += words[rng() % 14];
      text += ' ';
    }
    text += "= \"caf";
    text += letters[rng() % 10];
    text += " na";
    text += letters[rng() % 10];
    text += "ve\"; // C:\\dir\\";
    text += letters[rng() % 10];
    text += '\n';
  }
  text.resize(text.rfind('\n', size - 1) + 1);
  text.append(size - text.size(), ' ');
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: workspace_bench BUILD_DIR [WORK_FOLDER]");
  const std::string cli = fs::canonical(argv[1]).native() + "/zemora-cli";
  zem::toolenv::refresh_tool_path();
  const double k = scale();
  fs::path work = argc > 2 ? fs::path(argv[2])
                           : fs::temp_directory_path() / fmt::format("zem-workspace-bench-{}", getpid());
  fs::remove_all(work);
  fs::create_directories(work);
  work = fs::canonical(work);
  // The harness's folders and settings live in the work folder.
  const fs::path home = work / "home";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  for (const auto& [name, value] :
       {std::pair<const char*, fs::path>{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home / ".config"},
        {"XDG_DATA_HOME", home / ".local/share"}, {"XDG_CACHE_HOME", home / ".cache"}})
    ::setenv(name, value.c_str(), 1);

  const int flat_count = static_cast<int>(100000 * k);
  const int tree_count = static_cast<int>(200000 * k);
  const std::size_t source_bytes = static_cast<std::size_t>(60e6 * k);
  const std::size_t text_bytes = static_cast<std::size_t>(52'428'800 * std::min(1.0, k * 4));
  std::printf("workspace bench in %s: %d entries, %d files, %.0f MB of source, %.0f MiB of text, %d rounds\n",
              work.c_str(), flat_count, tree_count, source_bytes / 1e6, text_bytes / 1048576.0,
              bench::rounds_from_env(7));
  std::fflush(stdout);
  make_flat_folder(work / "flat", flat_count);
  make_name_tree(work / "names", tree_count);
  make_source_tree(work / "source", source_bytes);
  const std::string text = make_escaped_text(text_bytes);
  write_text(work / "text.txt", text);
  const std::string heavy = make_escape_heavy_text(text_bytes);
  write_text(work / "heavy.txt", heavy);
  ::sync();  // so the set-up's write-back does not fall into the timings

  const std::string flat = (work / "flat").native(), names = (work / "names").native(),
                    source = (work / "source").native(), text_path = (work / "text.txt").native(),
                    heavy_path = (work / "heavy.txt").native();
  const std::string pattern = "needle_[a-z]+";
  auto invoke = [&](const std::string& command, const zem::Json& args) {
    return quote(cli) + " invoke " + command + " " + quote(zem::to_json_text(args));
  };
  // A session's request lines, kept in a file its standard input reads.
  auto session_file = [&](const std::string& name, const std::vector<zem::Json>& calls) {
    std::string lines;
    int id = 1;
    for (const auto& c : calls) {
      zem::Json line = c;
      line["id"] = id++;
      lines += zem::to_json_text(line) + "\n";
    }
    write_text(work / name, lines);
    return (work / name).native();
  };

  std::printf("-- whole process against whole process\n");
  const std::string mib = fmt::format("{:.0f} MiB", text_bytes / 1048576.0);  // 50 unless scaled down
  compare_processes(fmt::format("read_file ({}, quotes/backslashes/tabs)", mib), invoke("read_file", {{"path", text_path}}),
                    "cat " + quote(text_path) + " | cat", "cat FILE | cat");
  compare_processes(fmt::format("read_file ({}, escapes+non-ASCII/line)", mib), invoke("read_file", {{"path", heavy_path}}),
                    "cat " + quote(heavy_path) + " | cat", "cat FILE | cat");
  compare_processes(fmt::format("read_dir ({} entries)", flat_count),
                    invoke("read_dir", {{"path", flat}, {"showHidden", false}}),
                    "find " + quote(flat) + " -maxdepth 1 -printf '%y %s %T@ %p\\n' | sort",
                    "find -maxdepth 1 -printf | sort");
  if (std::system("command -v rg >/dev/null") == 0)
    compare_processes(fmt::format("grep_files, rg ({:.0f} MB)", source_bytes / 1e6),
                      invoke("grep_files", {{"pattern", pattern}, {"path", source}}),
                      "rg --color=never --line-number --no-heading -e '" + pattern + "' -- " + quote(source), "rg");
  const std::string search = session_file(
      "search.jsonl", {{{"cmd", "set_active_workspace_path"}, {"args", {{"path", names}}}},
                       {{"cmd", "search_files"}, {"args", {{"root", names}, {"query", "q"}, {"max", 1u << 30}}}}});
  compare_processes(fmt::format("search_files ({} files)", tree_count), quote(cli) + " session",
                    "find " + quote(names) + " -iname '*q*'", "find -iname '*q*'", search.c_str());
  const std::string written = (work / "written.txt").native(), copied = (work / "copied.txt").native();
  const std::string write = session_file(
      "write.jsonl", {{{"cmd", "set_active_workspace_path"}, {"args", {{"path", work.native()}}}},
                      {{"cmd", "write_file"}, {"args", {{"path", written}, {"content", text}}}}});
  compare_processes(fmt::format("write_file ({}, a session)", mib), quote(cli) + " session",
                    "cp " + quote(text_path) + " " + quote(copied) + " && sync " + quote(copied),
                    "cp FILE COPY && sync COPY", write.c_str());

  std::printf("-- call against call in this process\n");
  const int rounds = bench::rounds_from_env(7);
  for (const auto& [what, source_text] : {std::pair<const char*, const std::string*>{"", &text}, {", escape-heavy", &heavy}}) {
    const zem::Json value(*source_text);
    std::size_t ours_size = 0, peer_size = 0;
    auto p = bench::run_pairs(
        rounds, [&] { return bench::seconds([&] { ours_size = zem::to_json_text(value).size(); }); },
        [&] {
          return bench::seconds(
              [&] { peer_size = value.dump(-1, ' ', false, zem::Json::error_handler_t::replace).size(); });
        });
    if (ours_size != peer_size) die("the JSON writer and the library disagree on the text's length");
    print_pair(fmt::format("JSON text of the {} string{}", mib, what), "the library's dump", p);
  }
  {
    std::string ours_text, peer_text;
    auto p = bench::run_pairs(
        rounds,
        [&] {
          return bench::seconds([&] {
            ours_text.clear();
            auto answer = zem::workspace::read_dir_answer(flat, false);
            if (!answer || !zem::append_stream(ours_text, *answer->stream)) die("read_dir failed");
          });
        },
        [&] {
          return bench::seconds([&] {
            auto tree = zem::workspace::read_dir(flat, false);
            if (!tree) die("read_dir failed");
            peer_text = tree->dump(-1, ' ', false, zem::Json::error_handler_t::replace);
          });
        });
    if (ours_text != peer_text) die("read_dir's answer differs from the tree's text");
    print_pair(fmt::format("read_dir answer ({} entries)", flat_count), "tree + the library's dump", p);
  }
  {
    fs::create_directories(work / "no-rg");
    const zem::workspace::SearchTools no_rg{(work / "no-rg").native()};
    auto p = bench::run_pairs(
        rounds,
        [&] { return bench::seconds([&] { (void)zem::workspace::grep_files(pattern, source, std::nullopt, no_rg); }); },
        [&] {
          return bench::seconds([&] {
            zem::SpawnOptions o;
            o.argv = {"/bin/grep", "-rnE", "--exclude-dir=.git", "--exclude-dir=dist", "--exclude-dir=target",
                      "--exclude-dir=.zem-memory", "--exclude-dir=node_modules", pattern, source};
            o.env = zem::environment_with({});
            if (!zem::run_captured(o, std::chrono::minutes(5), std::size_t(1) << 30)) die("grep failed");
          });
        });
    print_pair(fmt::format("grep_files, own walk ({:.0f} MB)", source_bytes / 1e6), "grep -rn, same child layer", p);
  }

  if (auto rg = zem::toolenv::find_executable("rg")) {
    // What the answer adds to rg inside the process (the cap, the count of
    // the lines left out, the JSON text), apart from the harness's start.
    std::size_t answer_bytes = 0, rg_bytes = 0;
    auto p = bench::run_pairs(
        rounds,
        [&] {
          return bench::seconds([&] {
            std::string text;
            auto answer = zem::workspace::grep_files_answer(pattern, source, std::nullopt);
            if (!answer || !zem::append_stream(text, *answer->stream)) die("grep_files failed");
            answer_bytes = text.size();
          });
        },
        [&] {
          return bench::seconds([&] {
            zem::SpawnOptions o;
            o.argv = {*rg, "--color=never", "--line-number", "--no-heading", "-e", pattern, "--", source};
            o.env = zem::environment_with({});
            auto run = zem::run_captured(o, std::chrono::minutes(5), std::size_t(1) << 30);
            if (!run) die("rg failed");
            rg_bytes = run->out.size();
          });
        });
    print_pair(fmt::format("grep_files answer, rg ({:.0f} MB)", source_bytes / 1e6), "rg, same child layer", p,
               fmt::format("  ({} / {} bytes)", answer_bytes, rg_bytes));
  }

  fs::remove_all(work);
  return 0;
}
