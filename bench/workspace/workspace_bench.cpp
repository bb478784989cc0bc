// Workspace file commands against the usual command-line tools, in one run:
//   read_dir of a folder of 100,000 entries   vs  find -maxdepth 1 -printf | sort
//   search_files on a tree of 200,000 files   vs  find -iname '*q*'
//   grep_files without rg on ~200 MB of text  vs  grep -rn (same skipped folders)
//   grep_files with rg                        vs  rg with the same options
//   read_file / write_file of 50 MiB          vs  cat / cp
// Each pair runs interleaved, after a warm-up, and the medians are compared.
// The commands are timed as their bodies run (file system to value); the
// extra cost of turning a value into the reply text is printed beside.
//
//   workspace_bench [WORK_FOLDER]    (ZEM_BENCH_SCALE=0.1 for a quick run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "toolenv/tool_path.hpp"
#include "workspace/directory_listing.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_search.hpp"
#include "guard/workspace_state.hpp"

using namespace zem::toolenv;
using namespace zem::workspace;
using namespace zem::guard;

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double scale() {
  const char* s = std::getenv("ZEM_BENCH_SCALE");
  double v = s ? std::atof(s) : 1.0;
  return v > 0 ? v : 1.0;
}
int rounds() {
  const char* s = std::getenv("ZEM_BENCH_ROUNDS");
  int v = s ? std::atoi(s) : 7;
  return v > 0 ? v : 7;
}

void die(const std::string& why) {
  std::fprintf(stderr, "workspace bench: %s\n", why.c_str());
  std::exit(1);
}

// Runs a shell command line (the peers) and reads its standard output to
// the end, as the app reads rg's. (Not /dev/null: grep and rg notice it and
// stop at the first match.)
void run_shell(const std::string& line) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
    die("cannot start /bin/sh");
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  static char buf[1 << 16];
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // grep and find answer 1 when nothing matched; anything else is a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) die("peer failed: " + line);
}

double seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare(const std::string& what, const std::function<void()>& ours,
             const std::function<void()>& peer, const std::string& peer_name,
             const std::function<void()>& reply_extra = nullptr) {
  ours();
  peer();
  std::vector<double> a, b, c;
  for (int i = 0; i < rounds(); ++i) {
    a.push_back(seconds(ours));
    b.push_back(seconds(peer));
    if (reply_extra) c.push_back(seconds(reply_extra));
  }
  double ma = median(a), mb = median(b);
  std::string line = fmt::format("{:<34} ours {:8.1f} ms  {:<30} {:8.1f} ms  ratio {:5.2f}", what,
                                 ma * 1e3, peer_name, mb * 1e3, ma / mb);
  if (reply_extra) line += fmt::format("  (+{:.1f} ms to reply text)", median(c) * 1e3);
  std::puts(line.c_str());
  std::fflush(stdout);
}

std::string quote(const fs::path& p) { return "'" + p.native() + "'"; }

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

// About `bytes` of source-like text, with "needle_call" on one line in ~200,
// plus skipped folders the walk must not read.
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
    while (text.size() < 20000) {
      int n = 4 + rng() % 8;
      text += "    ";
      for (int w = 0; w < n; ++w) {
        text += words[rng() % 14];
        text += w + 1 < n ? " " : (rng() % 200 == 0 ? " needle_call();\n" : ";\n");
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

}  // namespace

int main(int argc, char** argv) {
  zem::toolenv::refresh_tool_path();
  const double k = scale();
  fs::path work = argc > 1 ? fs::path(argv[1])
                           : fs::temp_directory_path() / fmt::format("zem-workspace-bench-{}", getpid());
  fs::remove_all(work);
  fs::create_directories(work);
  work = fs::canonical(work);
  zem::guard::ActiveWorkspaceState state;
  state.set_root(work);

  const int flat_count = static_cast<int>(100000 * k);
  const int tree_count = static_cast<int>(200000 * k);
  const std::size_t source_bytes = static_cast<std::size_t>(200e6 * k);
  std::printf("workspace bench in %s: %d entries, %d files, %.0f MB of text, %d rounds\n",
              work.c_str(), flat_count, tree_count, source_bytes / 1e6, rounds());
  std::fflush(stdout);
  make_flat_folder(work / "flat", flat_count);
  make_name_tree(work / "names", tree_count);
  make_source_tree(work / "source", source_bytes);
  const std::string big(52'428'800, 'a');
  write_text(work / "big.txt", big);
  ::sync();  // so the set-up's write-back does not fall into the timings

  // Listing.
  const std::string flat = (work / "flat").native();
  compare(
      fmt::format("read_dir ({} entries)", flat_count), [&] { (void)zem::workspace::read_dir(flat, true); },
      [&] { run_shell("find " + quote(flat) + " -maxdepth 1 -printf '%y %s %T@ %f\\n' | sort"); },
      "find -maxdepth 1 | sort",
      [&] { (void)zem::to_json_text(*zem::workspace::read_dir(flat, true)); });

  // Name search.
  const std::string names = (work / "names").native();
  compare(
      fmt::format("search_files ({} files)", tree_count),
      [&] { (void)zem::workspace::search_files(state, names, "q", 1u << 30); },
      [&] { run_shell("find " + quote(names) + " -iname '*q*'"); }, "find -iname '*q*'");

  // Content search without and with rg.
  const std::string source = (work / "source").native();
  const zem::workspace::SearchTools no_rg{(work / "no-rg").native()};
  fs::create_directories(work / "no-rg");
  const std::string pattern = "needle_[a-z]+";
  compare(
      fmt::format("grep_files, walk ({:.0f} MB)", source_bytes / 1e6),
      [&] { (void)zem::workspace::grep_files(pattern, source, std::nullopt, no_rg); },
      [&] {
        run_shell("grep -rnE --exclude-dir=.git --exclude-dir=dist --exclude-dir=target "
                  "--exclude-dir=.zem-memory --exclude-dir=node_modules '" + pattern + "' " +
                  quote(source));
      },
      "grep -rn");
  if (std::system("command -v rg >/dev/null") == 0) {
    // The command starts rg twice (probe and search); one start, for scale:
    compare(
        "grep_files, rg, nothing to search", [&] {
          (void)zem::workspace::grep_files(pattern, "/nonexistent", std::nullopt);
        },
        [&] { run_shell("rg --version"); }, "rg --version");
    compare(
        fmt::format("grep_files, rg ({:.0f} MB)", source_bytes / 1e6),
        [&] { (void)zem::workspace::grep_files(pattern, source, std::nullopt); },
        [&] {
          run_shell("rg --color=never --line-number --no-heading -e '" + pattern + "' -- " +
                    quote(source));
        },
        "rg");
  }

  // Whole-file read and write.
  const std::string big_path = (work / "big.txt").native();
  compare(
      "read_file (50 MiB)", [&] { (void)zem::workspace::read_file(big_path, std::nullopt); },
      [&] { run_shell("cat " + quote(big_path)); }, "cat",
      [&] { (void)zem::to_json_text(zem::Json(*zem::workspace::read_file(big_path, std::nullopt))); });
  // The same work as a read_file: the whole file in memory at once.
  compare(
      "read_file (50 MiB) vs one-buffer read",
      [&] { (void)zem::workspace::read_file(big_path, std::nullopt); },
      [&] { run_shell("dd if=" + quote(big_path) + " bs=64M status=none"); }, "dd bs=64M");
  const std::string copy_path = (work / "copy.txt").native();
  const std::string ours_path = (work / "written.txt").native();
  compare(
      "write_file (50 MiB)", [&] { (void)zem::workspace::write_file(state, ours_path, big); },
      [&] { run_shell("cp " + quote(big_path) + " " + quote(copy_path)); }, "cp");
  compare(
      "write_file (50 MiB) vs durable copy",
      [&] { (void)zem::workspace::write_file(state, ours_path, big); },
      [&] { run_shell("cp " + quote(big_path) + " " + quote(copy_path) + " && sync " + quote(copy_path)); },
      "cp && sync FILE");

  fs::remove_all(work);
  return 0;
}
