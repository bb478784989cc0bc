/*
 * Starts real child processes and checks how they are fed, limited, logged, timed out, killed and
 * reaped, and how their output is split into lines or collected. The usual path is to build
 * options with shell(), spawn, take the pipe ends, read the output to its end and then wait, since
 * a child facing a full pipe cannot exit. Tests of killing get the pids of descendants through a
 * file or pipe and then poll those processes. Where the app itself must die, start_host runs a
 * separate program, so that the test process survives to look at what is left.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "core/line_reader.hpp"
#include "core/output_collector.hpp"
#include "core/process_tree.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace child_process_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The shell is named by its full path because spawn does not search for bare names. The script
// sits at argv[2], and the NUL test further down relies on that position.
SpawnOptions shell(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.env = environment_with({});
  return o;
}

// Takes over the descriptor and closes it on return. The end comes only when the last writer has
// closed the pipe, so a surviving descendant that holds it keeps this call blocked. A read error
// other than EINTR also ends the loop, with what has been read so far.
std::string read_all(UniqueFd fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Runs a shell script to its end; standard output and the status.
std::pair<std::string, ExitStatus> run_sh(const std::string& script, SpawnOptions o = {}) {
  // Of the caller's options just stdin_mode, sandbox and a non-empty env are carried over;
  // anything else set in o has no effect here. Standard error is discarded.
  SpawnOptions s = shell(script);
  s.stdin_mode = o.stdin_mode;
  s.sandbox = o.sandbox;
  s.stderr_mode = OutputMode::kNull;
  // An empty env means that the one from shell() stays, so a caller cannot ask for an empty
  // environment this way.
  if (!o.env.empty()) s.env = o.env;
  auto child = ChildProcess::spawn(s);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.message());
  if (!child) return {"", {}};
  // The output is drained before the wait: a script that writes more than the pipe holds would
  // otherwise block in its write while wait() blocks on its exit.
  std::string out = read_all((*child)->take_stdout());
  return {out, (*child)->wait()};
}

// A zombie counts as dead: a killed process stays listed until its parent reaps it, and the kill
// tests should not depend on that moment.
bool alive(pid_t pid) {
  auto info = read_process_info(pid);
  return info && info->state != 'Z';
}

// Polls every 20 ms. The check after the loop counts a death during the last sleep, and makes a
// zero limit a single look.
bool wait_dead(pid_t pid, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !alive(pid);
}

// Gives an empty list when the file does not exist yet, which lets callers poll for it. Reading
// stops at the first thing that is not a number.
std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::ifstream in(file);
  long pid;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST(ChildProcess, ExitCodesAndSignalDeaths) {
  // A death by signal is reported the shell's way, as 128 plus the signal number: 9 gives 137 and
  // 15 gives 143. The code alone could also come from a plain exit 137, so the signal is compared
  // as well.
  struct Case {
    const char* script;
    int code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -9 $$", 137, SIGKILL},
      {"kill -TERM $$", 143, SIGTERM},
  };
  for (const auto& c : cases) {
    auto [out, status] = run_sh(c.script);
    EXPECT_EQ(status.code, c.code) << c.script;
    EXPECT_EQ(status.signal, c.signal) << c.script;
    EXPECT_EQ(status.success(), c.code == 0) << c.script;
  }
}

TEST(ChildProcess, StartFailuresNameTheSystemError) {
  SpawnFailure why;
  SpawnOptions bare;
  bare.argv = {"true"};  // a bare name is never searched for
  auto r = ChildProcess::spawn(bare, &why);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(why.kind, SpawnFailureKind::kStart);

  SpawnOptions missing;
  missing.argv = {"/nonexistent/tool"};
  r = ChildProcess::spawn(missing, &why);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "No such file or directory (os error 2)");

  // The program itself is fine here, so the error can come only from entering the folder. It reads
  // the same as the error for a missing program.
  SpawnOptions bad_cwd = shell("true");
  bad_cwd.cwd = "/nonexistent/folder";
  r = ChildProcess::spawn(bad_cwd, &why);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "No such file or directory (os error 2)");

  test::TempDir dir;
  test::write_file(dir / "plain", "echo hi\n");  // mode 0644
  // The file exists and can be read but has no execute bit, which exec refuses with EACCES, even
  // for root.
  SpawnOptions not_exec;
  not_exec.argv = {(dir / "plain").string()};
  r = ChildProcess::spawn(not_exec, &why);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Permission denied (os error 13)");
}

TEST(ChildProcess, StandardStreamsDescriptorsSessionAndEnvironment) {
  // stdin is /dev/null unless fed: cat ends at once.
  auto [out, status] = run_sh("cat; echo done");
  EXPECT_EQ(out, "done\n");

  // A fed stdin.
  SpawnOptions fed = shell("read line; echo \"got $line\"");
  fed.stdin_mode = StdinMode::kPipe;
  auto child = ChildProcess::spawn(fed);
  ASSERT_TRUE(child.ok());
  {
    // The scope closes the write end before the output is read. A script that read its input to
    // the end would otherwise wait for more while the test waits for its output.
    UniqueFd in = (*child)->take_stdin();
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
  }
  EXPECT_EQ(read_all((*child)->take_stdout()), "got hello\n");
  EXPECT_EQ((*child)->wait().code, 0);

  // An inheritable descriptor of the app does not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  // A number below 3 would prove nothing, since the child has its own standard streams at 0 to 2.
  ASSERT_GE(leaked, 3);
  auto [fds, st] = run_sh("test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed");
  ::close(leaked);
  EXPECT_EQ(fds, "closed\n");

  // Own session and process group, no controlling terminal.
  auto [ids, st2] = run_sh("exec /usr/bin/python3 -c \"import os; p=os.getpid(); print(os.getsid(0)==p, os.getpgid(0)==p)\"");
  // The exec in the script makes python take over the pid that was spawned. Run as a child of the
  // shell, it would compare its own pid with the shell's session and group and print False.
  EXPECT_EQ(ids, "True True\n");

  // Exactly the given environment (plus the process-tree marker), and
  // default signal dispositions even though the app ignores SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // No argv is needed, because run_sh takes its script separately and reads only a few fields of
  // these options.
  SpawnOptions env_only;
  env_only.env = {"ONLY=1"};
  auto [env, st3] = run_sh("env | sort; yes | head -c 1 >/dev/null; echo done", env_only);
  // The output is searched and not compared as a whole, since the shell may add variables of its
  // own, such as PWD. The absence of HOME shows that the app's environment was not mixed in.
  EXPECT_NE(env.find("ONLY=1\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("HOME="), std::string::npos) << env;
  EXPECT_NE(env.find("ZEM_PROCESS_TREE="), std::string::npos) << env;
  EXPECT_NE(env.find("done"), std::string::npos);
}

TEST(ChildProcess, SandboxMemoryLimitFailsLargeAllocations) {
  SpawnOptions o;
  // The limit is in bytes: 256 << 20 is 268,435,456, or 256 MiB.
  o.sandbox = SandboxLimits{256ull << 20};
  // This is a printf format whose one %d is a size in MiB, so another percent sign in the script
  // would have to be doubled. 32 MiB leaves room for the interpreter under the limit, while 512
  // MiB is above the limit on its own.
  const char* script =
      "/usr/bin/python3 -c \"\ntry:\n    b = bytearray(%d << 20)\n    print('ok')\nexcept MemoryError:\n    print('refused')\n\"";
  char small[512], large[512];
  std::snprintf(small, sizeof small, script, 32);
  std::snprintf(large, sizeof large, script, 512);
  EXPECT_EQ(run_sh(small, o).first, "ok\n");
  EXPECT_EQ(run_sh(large, o).first, "refused\n");
  // Without a sandbox the same allocation works.
  EXPECT_EQ(run_sh(large).first, "ok\n");
}

TEST(ChildProcess, SandboxStepFailuresStopTheChildBeforeItRuns) {
  test::TempDir dir;
  struct Case {
    int step;
    const char* text;
  } cases[] = {{1, "Failed to create Job Object"},
               {2, "Failed to configure Job Object limits"},
               {3, "Failed to assign process to Job Object"}};
  for (const auto& c : cases) {
    // Each step has its own marker file, so one left by an earlier case cannot be mistaken for
    // this one.
    auto marker = dir / ("ran-" + std::to_string(c.step));
    SpawnOptions o = shell("touch '" + marker.string() + "'");
    // The limits keep their defaults, but the option has to be set: without a sandbox there would
    // be no step to fail.
    o.sandbox = SandboxLimits{};
    // The failure is armed for the next start, so it must come right before the spawn it is meant
    // for.
    testing::fail_next_sandbox_step(c.step);
    SpawnFailure why;
    auto r = ChildProcess::spawn(o, &why);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.text);
    EXPECT_EQ(why.kind, SpawnFailureKind::kSandbox);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST(ChildProcess, KillTreeReachesGroupEscapeesAndStragglersAfterExit) {
  test::TempDir dir;
  auto pidfile = dir / "pids";
  // A sleep in the group, and a descendant that double-forked into its own
  // session; the leader itself exits at once.
  std::string script =
      "sleep 300 & echo $! >> '" + pidfile.string() + "'\n"
      "/usr/bin/python3 -c \"import os,time\n"
      "if os.fork() == 0:\n"
      "    os.setsid()\n"
      "    if os.fork() == 0:\n"
      "        open('" + pidfile.string() + "', 'a').write(str(os.getpid()) + '\\\\n')\n"
      "        time.sleep(300)\n"
      "    os._exit(0)\n"
      "os.wait()\"\n";
  // The shell waits for python, and python waits for its first child, which exits right after
  // forking the sleeper. Everything in between is therefore gone when the leader exits, and the
  // two sleepers have lost the parents that would link them to it.
  SpawnOptions o = shell(script);
  o.stdout_mode = OutputMode::kNull;
  o.stderr_mode = OutputMode::kNull;
  o.sandbox = SandboxLimits{};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  // Without contain, wait() reports the leader's exit while descendants still run; the checks
  // below depend on that.
  EXPECT_EQ((*child)->wait().code, 0);
  // The escapee writes its pid after the leader has exited.
  auto pids = read_pids(pidfile);
  // The two pids may arrive in either order, so their number is polled for up to 5 s and their
  // order is not used.
  for (auto until = std::chrono::steady_clock::now() + 5s; pids.size() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    pids = read_pids(pidfile);
  }
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t p : pids) EXPECT_TRUE(alive(p));
  (*child)->kill_tree();
  // The second pid has its own session and group, so a signal to the leader's group would miss it.
  // It still has the environment it inherited, unlike the escapee of the contained runs below.
  for (pid_t p : pids) EXPECT_TRUE(wait_dead(p, 3s)) << p;
}

TEST(ChildProcess, KillTreeEndsAChildThatIgnoresSigterm) {
  // The script says ready only after the trap is set. Without that, SIGTERM could arrive first and
  // end the shell, and the test would fail by chance.
  SpawnOptions o = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  UniqueFd out = (*child)->take_stdout();
  char buf[16];
  ASSERT_GT(::read(out.get(), buf, sizeof buf), 0);
  (*child)->signal_group(SIGTERM);
  // No value means that the child is still running after 300 ms, so SIGTERM had no effect. The 137
  // below (128 + 9) then shows that SIGKILL ended it.
  EXPECT_FALSE((*child)->wait_for(300ms).has_value());
  (*child)->kill_tree();
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 137);
}

TEST(ChildProcess, RunCapturedEnforcesItsTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  // The text written before the limit must be kept although the run is killed. The 5 s bound is
  // far below the 30 s sleep, so a sleep left running with the pipe open would be noticed.
  auto run = run_captured(shell("echo partial; sleep 30"), 300ms);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->status.code, 137);
  EXPECT_EQ(run->out, "partial\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  auto quick = run_captured(shell("echo out; echo err >&2; exit 4"), 5s);
  ASSERT_TRUE(quick.ok());
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->status.code, 4);
  EXPECT_EQ(quick->out, "out\n");
  EXPECT_EQ(quick->err, "err\n");
}

// Starts child_layer_host (an app of its own) with these arguments and
// waits until it says its runs are ready; its pid, or 0.
pid_t start_host(std::vector<std::string> args) {
  int out_pipe[2];
  // Both ends close on exec, so the host does not inherit stray copies of them. The dup2 onto
  // descriptor 1 makes a copy without that flag, which is the one the host keeps.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  args.insert(args.begin(), test::test_program("child_layer_host").string());
  // The pointers lead into the strings of args, so args must not change from here until the spawn
  // is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t host = 0;
  // posix_spawn returns an error number and does not give -1, so anything but zero is a failure.
  if (posix_spawn(&host, argv[0], &fa, nullptr, argv.data(), environ) != 0) host = 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  char buf[16] = {};
  // Blocks until the host writes something. The parent's own write end is closed by now, so a host
  // that dies early gives end of file, and 0 is returned instead of a hang.
  if (host && ::read(out_pipe[0], buf, sizeof buf) <= 0) host = 0;
  ::close(out_pipe[0]);
  return host;
}

TEST(ChildProcess, KillingTheAppKillsItsWholeTree) {
  test::TempDir dir;
  auto pidfile = dir / "pids";
  const pid_t host = start_host({pidfile.string()});
  ASSERT_GT(host, 0);
  // One read without polling is enough, as the host reports ready only once its runs are up.
  auto pids = read_pids(pidfile);
  ASSERT_EQ(pids.size(), 3u);
  for (pid_t p : pids) EXPECT_TRUE(alive(p));

  // The host's other child is its watchdog, which holds none of the host's
  // standard streams (a reader of its output sees the end when it ends).
  std::vector<pid_t> watchdogs;
  // Linux lists children per thread, under the thread that forked them, so every task of the host
  // has to be looked at.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(host) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t p; children >> p;)
      if (std::find(pids.begin(), pids.end(), p) == pids.end()) watchdogs.push_back(p);
  }
  ASSERT_EQ(watchdogs.size(), 1u);
  for (int fd = 0; fd <= 2; ++fd) {
    // With the error code, a descriptor that cannot be read gives an empty path, which fails the
    // comparison for that descriptor instead of throwing.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(watchdogs[0]) + "/fd/" + std::to_string(fd), ec),
              "/dev/null")
        << fd;
  }

  ::kill(host, SIGKILL);
  // The host is a direct child of the test, so it has to be reaped here; SIGKILL gave it no chance
  // to clean up its runs itself.
  int status;
  ::waitpid(host, &status, 0);
  for (pid_t p : pids) EXPECT_TRUE(wait_dead(p, 5s)) << p;
}

TEST(ChildProcess, AContainedRunEndsWithTheAppUnlessItMayOutliveIt) {
  test::TempDir dir;
  const std::string file = (dir / "pids").string();
  const pid_t host = start_host({file, "contained"});
  ASSERT_GT(host, 0);
  // The host records its two runs in separate files, two pids each, with the run's program first.
  const auto ending = read_pids(file + ".kill"), staying = read_pids(file + ".keep");
  ASSERT_EQ(ending.size(), 2u);
  ASSERT_EQ(staying.size(), 2u);

  ::kill(host, SIGKILL);
  int status;
  ::waitpid(host, &status, 0);
  for (pid_t p : ending) EXPECT_TRUE(wait_dead(p, 5s)) << p;
  // Checked after the other run has died, so that a kill which wrongly took both has had time to
  // show.
  for (pid_t p : staying) EXPECT_TRUE(alive(p)) << p;
  // The run that stayed still ends as a whole with its program.
  ::kill(staying[0], SIGKILL);
  // The host is gone by now, so the rest of the run has to end without any help from it.
  EXPECT_TRUE(wait_dead(staying[1], 5s));
}

TEST(ChildProcess, OrphansOfRunsAreReaped) {
  // The subshell exits at once; its sleep is adopted by the app and must be
  // reaped when it ends, not left a zombie.
  test::TempDir dir;
  auto pidfile = dir / "pid";
  // The sleep inherits the output pipe, so run_sh comes back only when it ends, about 0.3 s later.
  // What is left to wait for is the reaping.
  auto [out, st] = run_sh("(sleep 0.3 & echo $! > '" + pidfile.string() + "'); exit 0");
  auto pids = read_pids(pidfile);
  ASSERT_EQ(pids.size(), 1u);
  auto until = std::chrono::steady_clock::now() + 5s;
  // This asks for the process entry and not alive(), which would take a zombie for dead and hide
  // the very thing tested.
  while (std::chrono::steady_clock::now() < until && read_process_info(pids[0]))
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(read_process_info(pids[0]).has_value()) << "still listed (zombie?)";
}

// ---------------------------------------------------------------------------

std::vector<std::pair<std::string, bool>> split(std::vector<std::string> chunks, LineReaderOptions o) {
  std::vector<std::pair<std::string, bool>> lines;
  LineSplitter s(o, [&](std::string_view l, bool t) { lines.emplace_back(std::string(l), t); });
  for (const auto& c : chunks) s.feed(c);
  // A last line without an ending comes out only here, such as the b of "a\r\nb".
  s.finish();
  return lines;
}

TEST(LineSplitter, LineEndsAndCaps) {
  using Lines = std::vector<std::pair<std::string, bool>>;
  LineReaderOptions cr;  // a lone CR ends a line
  LineReaderOptions lf;
  // In this mode a CR is dropped only when a LF follows it, even in the next chunk. "a\rb" stays
  // one line and "tail\r" keeps its CR.
  lf.cr_ends_line = false;
  LineReaderOptions capped;
  // With a cap of 4, "abcdefgh" gives "abcd" marked as truncated. The rest up to the line end is
  // dropped, and "ij" starts afresh.
  capped.max_line_bytes = 4;
  // Several cases cut the input inside a line end or a line. "a\r" followed by "\nb\n" must not
  // give an empty line between a and b, since the LF belongs to the CR before it.
  struct Case {
    std::vector<std::string> chunks;
    LineReaderOptions options;
    Lines expected;
  } cases[] = {
      {{"a\r\nb"}, cr, {{"a", false}, {"b", false}}},
      {{"a\r", "\nb\n"}, cr, {{"a", false}, {"b", false}}},
      {{"10%\r20%\r100%\n"}, cr, {{"10%", false}, {"20%", false}, {"100%", false}}},
      {{"x\n\ny\n"}, cr, {{"x", false}, {"", false}, {"y", false}}},
      {{"a\r\nb"}, lf, {{"a", false}, {"b", false}}},
      {{"a\r", "\nb"}, lf, {{"a", false}, {"b", false}}},
      {{"a\rb\n"}, lf, {{"a\rb", false}}},
      {{"tail\r"}, lf, {{"tail\r", false}}},
      {{"abcdefgh\nij\n"}, capped, {{"abcd", true}, {"ij", false}}},
      {{"ab", "cd", "ef", "\nxy"}, capped, {{"abcd", true}, {"xy", false}}},
      {{""}, cr, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.options), c.expected);
}

TEST(LineReader, DrainsAHugeStreamWithInvalidUtf8InBoundedMemory) {
  // 1 GB of 1000-byte lines, one in a thousand with invalid bytes, and then
  // one 64 MiB line without an ending.
  SpawnOptions o = shell(
      "/usr/bin/python3 -c \"import sys\n"
      "line = b'a' * 999 + b'\\\\n'\n"
      "block = b'\\\\xff\\\\xfe' + b'a' * 997 + b'\\\\n' + line * 999\n"
      "for _ in range(1000): sys.stdout.buffer.write(block)\n"
      "sys.stdout.buffer.write(b'z' * (64 << 20))\"");
  o.stderr_mode = OutputMode::kNull;
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::size_t lines = 0, bad = 0, truncated = 0;
  std::size_t last_len = 0;
  UniqueFd out = (*child)->take_stdout();
  auto status = read_lines(out.get(), [&](std::string_view line, bool t) {
    ++lines;
    // These three bytes are U+FFFD in UTF-8, the character put in place of invalid bytes. Each
    // block has one such line, at its start.
    if (line.rfind("\xEF\xBF\xBD", 0) == 0) ++bad;
    if (t) ++truncated;
    last_len = line.size();
  });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ((*child)->wait().code, 0);
  // 1,000 blocks of 1,000 lines, and the unended line as one more. That last line is cut from 64
  // MiB to 1 << 20 = 1,048,576 bytes, the cap in force when no options are passed.
  EXPECT_EQ(lines, 1'000'001u);
  EXPECT_EQ(bad, 1'000u);
  EXPECT_EQ(truncated, 1u);
  EXPECT_EQ(last_len, 1u << 20);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB on Linux, so the bound is 64 MiB. Holding the last line whole would
  // already use that up.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak growth";
}

TEST(OutputCollector, KeepsTheFirstChunksAndDrainsTheRest) {
  ThreadPool pool("collect", 1, 2);
  SpawnOptions o = shell("head -c 1000000 /dev/zero; echo end >&2");
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  auto out = OutputCollector::start(pool, (*child)->take_stdout(), 399'999, 4096);
  auto err = OutputCollector::start(pool, (*child)->take_stderr(), 399'999, 4096);
  // Both collectors are running before this wait. If they stopped reading at their limit, head
  // would block on the full pipe and never exit.
  EXPECT_EQ((*child)->wait().code, 0);
  // The child's exit does not mean that its pipes have been read to the end, so the collectors are
  // waited for separately.
  ASSERT_TRUE(out->wait_for(10s));
  ASSERT_TRUE(err->wait_for(10s));
  auto kept = out->snapshot().size();
  // The chunk that crosses the limit is kept whole, so the size ends just above it: at most
  // 399,999 + 4,096 = 404,095 bytes.
  EXPECT_GT(kept, 399'999u);
  EXPECT_LE(kept, 404'095u);
  EXPECT_EQ(err->snapshot(), "end\n");

  // Keeps the last two lines, so the third push drops "a". The join puts no line end after the
  // last one.
  LineTail tail(2);
  for (const char* l : {"a", "b", "c"}) tail.push(l);
  EXPECT_EQ(tail.joined(), "b\nc");
}

// A descendant that leaves the session and clears its environment (so no
// group, session or marker names it any more) and keeps the output pipe.
constexpr char kEscapee[] =
    "/usr/bin/python3 -c \"import os,sys\n"
    "pid = os.fork()\n"
    "if pid == 0:\n"
    "    os.setsid()\n"
    "    os.execve('/bin/sleep', ['sleep', '300'], {})\n"
    "print(pid, flush=True)\"\n";

TEST(ChildProcess, AContainedRunEndsWithEverythingItStarted) {
  struct Case {
    const char* what;
    std::string after;  // what the script does once the escapee runs
    bool kill_tree;     // ended from outside instead
    int code, signal;
  } cases[] = {
      {"the program exits", "exit 3", false, 3, 0},
      {"the program dies of a signal", "kill -TERM $$", false, 143, SIGTERM},
      {"killed while it runs", "exec sleep 300", true, 137, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnOptions o = shell(std::string(kEscapee) + c.after);
    o.contain = true;
    o.sandbox = SandboxLimits{};
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.message();
    UniqueFd out = (*child)->take_stdout();
    // Reads the pid byte by byte, so that nothing after the first line is taken from the pipe
    // before the final read_all.
    std::string first;
    char ch;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') first += ch;
    const pid_t escapee = static_cast<pid_t>(std::stol(first));
    ASSERT_TRUE(alive(escapee));
    if (c.kill_tree) (*child)->kill_tree();
    auto status = (*child)->wait_for(20s);
    ASSERT_TRUE(status.has_value()) << "the run waited on its escaped descendant";
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->signal, c.signal);
    // By the time the run has ended, so has the escapee, and with it the
    // last writer of the pipe.
    EXPECT_FALSE(alive(escapee));
    // Cleans up after a failed check. An escapee left alive would hold the pipe and block the
    // read_all below for as long as it sleeps.
    if (!status || alive(escapee)) {
      ::kill(escapee, SIGKILL);
      (*child)->kill_tree();
    }
    EXPECT_EQ(read_all(std::move(out)), "");
  }

  // Starting through the keeper fails as a plain start would.
  test::TempDir dir;
  test::write_file(dir / "plain", "echo hi\n");
  struct Refusal {
    std::string program;
    std::string message;
  } refusals[] = {{"/nonexistent/tool", "No such file or directory (os error 2)"},
                  {(dir / "plain").string(), "Permission denied (os error 13)"}};
  for (const auto& r : refusals) {
    SpawnOptions o;
    o.argv = {r.program};
    o.contain = true;
    SpawnFailure why;
    auto child = ChildProcess::spawn(o, &why);
    ASSERT_FALSE(child.ok()) << r.program;
    EXPECT_EQ(child.message(), r.message);
    EXPECT_EQ(why.kind, SpawnFailureKind::kStart);
  }
  SpawnOptions limited = shell("touch '" + (dir / "ran").string() + "'");
  limited.contain = true;
  limited.sandbox = SandboxLimits{};
  testing::fail_next_sandbox_step(2);
  EXPECT_EQ(ChildProcess::spawn(limited).message(), "Failed to configure Job Object limits");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(ChildProcess, LoggedStreamsAreCappedAndRotatedAtLineEnds) {
  test::TempDir dir;
  const fs::path log = dir / "engine.err.log", old = dir / "engine.err.log.1";
  // This older file has to be replaced by the rotation: its line is not 99 characters long and
  // would fail the length check below.
  test::write_file(old, "from an earlier start\n");
  // 2,000 numbered lines of 100 bytes each: 200,000 bytes through a 16 KiB cap.
  SpawnOptions o = shell("i=0; while [ $i -lt 2000 ]; do printf 'line %05d %088d\\n' $i 0 >&2; i=$((i+1)); done");
  o.stdout_mode = OutputMode::kNull;
  o.stderr_mode = OutputMode::kLog;
  o.stderr_log = LogFile{log, 16u << 10};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.message();
  // The child can finish only if its 200,000 bytes are taken from it, so a log that stops
  // accepting data at its cap shows up here as a timeout.
  auto status = (*child)->wait_for(30s);
  if (!status) (*child)->kill_tree();
  ASSERT_TRUE(status.has_value()) << "the writer blocked on its log";
  // The copier ends with the stream; wait until the last line is in.
  std::string current;
  for (int i = 0; i < 500; ++i) {
    current = test::read_file(log);
    if (current.find("line 01999") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  const std::string previous = test::read_file(old);
  ASSERT_GE(current.size(), 100u);
  EXPECT_LE(current.size(), 16u << 10);
  EXPECT_LE(previous.size(), 16u << 10);
  // A cap of 16,384 bytes has room for 163 whole lines, or 16,300 bytes. The lower bound shows
  // that the file was rotated when nearly full and not much earlier.
  EXPECT_GT(previous.size(), 12u << 10);
  EXPECT_EQ(current.substr(current.size() - 100, 10), "line 01999");
  // Whole lines in both files, the older one ending where the newer begins.
  auto lines = test::split_lines(previous + current);
  // A line has 5 + 5 + 1 + 88 = 99 characters without its line end, so a line split between the
  // two files would show as a shorter one.
  for (const auto& l : lines) EXPECT_EQ(l.size(), 99u) << l;
  // Characters 5 to 9 hold the number. Steps of exactly one, also across the border between the
  // files, show that no line was lost or written twice there.
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(std::stoi(lines[i].substr(5, 5)), std::stoi(lines[i - 1].substr(5, 5)) + 1) << lines[i];

  // A log that cannot be made is a start failure with the system's reason.
  SpawnOptions nowhere = shell("true");
  nowhere.stderr_mode = OutputMode::kLog;
  nowhere.stderr_log = LogFile{dir / "missing" / "x.log", 1024};
  SpawnFailure why;
  auto refused = ChildProcess::spawn(nowhere, &why);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace child_process_test
}  // namespace zem

namespace zem {
namespace child_process_test {
namespace {

using namespace std::chrono_literals;

// exec takes C strings, so a NUL anywhere in what reaches the child would
// cut it short: every such start is refused before anything runs.
TEST(ChildProcess, NulInArgumentsEnvironmentOrFolderIsRefusedBeforeAnythingRuns) {
  test::TempDir dir;
  const std::string marker = (dir / "ran").string();
  // The length is given because a plain "\0" would be read as an empty C string, and the cases
  // would then contain no NUL at all.
  const std::string nul("\0", 1);
  struct Case {
    const char* where;
    std::function<void(SpawnOptions&)> spoil;
  } cases[] = {
      {"argument", [&](SpawnOptions& o) { o.argv.push_back("x" + nul + "y"); }},
      {"script", [&](SpawnOptions& o) { o.argv[2] += nul + "; rm -rf /"; }},
      {"environment", [&](SpawnOptions& o) { o.env.push_back("ZEM_X=a" + nul + "b"); }},
      {"folder", [&](SpawnOptions& o) { o.cwd = dir.path().string() + nul + "x"; }},
  };
  for (const auto& c : cases) {
    // The options are built anew for each case, so one case's NUL cannot cause the refusal in the
    // next.
    SpawnOptions o = shell("touch '" + marker + "'");
    c.spoil(o);
    SpawnFailure why;
    auto child = ChildProcess::spawn(o, &why);
    ASSERT_FALSE(child.ok()) << c.where;
    EXPECT_EQ(child.message(), "Invalid argument (os error 22)") << c.where;
    EXPECT_EQ(why.kind, SpawnFailureKind::kStart) << c.where;
    EXPECT_EQ(why.describe("sh").message, "Failed to start sh: Invalid argument (os error 22)");
    // The same options through run_captured must meet the same refusal. The marker is shared by
    // all cases and looked for once, after the last start.
    auto captured = run_captured(o, 5s);
    EXPECT_EQ(captured.ok() ? "" : captured.message(), "Invalid argument (os error 22)") << c.where;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ChildProcess, StreamingHandsOverEveryByteAndKeepsNone) {
  std::size_t bytes = 0, newlines = 0;
  auto run = run_streaming(shell("yes aaaa | head -c 3000000; echo oops >&2"), 10s,
                           [&](std::string_view chunk) {
                             bytes += chunk.size();
                             newlines += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
                           });
  ASSERT_TRUE(run.ok()) << run.message();
  EXPECT_TRUE(run->status.success());
  // The chunks go to the callback alone, so out stays empty, while standard error is still
  // collected. Each "aaaa\n" is 5 bytes, and 3,000,000 / 5 = 600,000 line ends.
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->err, "oops\n");
  EXPECT_EQ(newlines, 600'000u);
  EXPECT_EQ(bytes, 3'000'000u);
}

// The stall bound ends a run that does nothing at all, and only that: a
// run that computes or keeps reading and writing goes on.
TEST(ChildProcess, TheStallBoundEndsOnlyARunThatShowsNoSignOfLife) {
  struct Case {
    const char* what;
    const char* script;
    bool stalls;
  } cases[] = {
      {"waiting for nothing", "exec sleep 30", true},
      {"a child waiting too", "sleep 30 & wait", true},
      {"computing", "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done", false},
      {"trickling output", "for i in 1 2 3 4 5 6; do echo $i; sleep 0.5; done", false},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The overall limit is 20 s and the stall bound 1.5 s. The trickling script runs for about 3 s
    // with gaps of 0.5 s, so it would fail if the bound counted total time and not idle time. The
    // computing one writes nothing and passes on its work alone.
    auto run = run_captured_watched(shell(c.script), 20s, 1500ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.ok()) << c.what;
    EXPECT_EQ(run->stalled, c.stalls) << c.what;
    // A stall also sets timed_out, so a caller that looks only at that flag still sees that the
    // run was cut short.
    EXPECT_EQ(run->timed_out, c.stalls) << c.what;
    if (c.stalls) {
      // Far below the 20 s limit, so it was the stall bound that ended the run.
      EXPECT_LT(took, 6s) << c.what;
      EXPECT_EQ(run->status.signal, SIGKILL) << c.what;
    } else {
      EXPECT_TRUE(run->status.success()) << c.what;
    }
  }
}

}  // namespace
}  // namespace child_process_test
}  // namespace zem
