// The voice engine with a tiny FastAPI app served by Debian's uvicorn.
#include "companion/voice_engine.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/test_env.hpp"

namespace zem::companion {
namespace voice_engine_test {
namespace {

namespace fs = std::filesystem;

// Minimal engine for most of these tests. Importing it appends one line with its process id to
// pids.log in the working directory, unless ENGINE_PID_LOG names another file, so the number of
// lines is the number of engines started. The greeting on stderr is flushed at once so that it can
// reach the error log while the engine is still running.
constexpr char kServer[] = R"(import os, sys
from fastapi import FastAPI
with open(os.environ.get("ENGINE_PID_LOG", "pids.log"), "a") as f:
    f.write(str(os.getpid()) + "\n")
sys.stderr.write("engine says hello\n")
sys.stderr.flush()
app = FastAPI()

@app.get("/health")
def health():
    return {"ok": True}
)";

// Port 0 in the zeroed address makes the kernel pick an unused loopback port, and getsockname
// reads back which one. The socket is closed before returning so that the engine can bind the same
// number; nothing reserves it in between.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel reports the port in network byte order, while the configuration takes a plain
  // number.
  return ntohs(a.sin_port);
}

// Each test gets a new fixture object, so folders, state and port are not carried over. TearDown
// runs before the members are destroyed, which means the engine is stopped while its state and
// folder still exist.
struct VoiceEngineFixture : ::testing::Test {
  test::TempDir dir;
  VoiceEngineState state;
  VoiceEngineConfig config;
  fs::path shipped;

  void SetUp() override {
    shipped = dir / "shipped";
    // The launch command imports backend.server:app, so the server has to sit at exactly this path
    // below the engine folder.
    test::write_file(shipped / "backend" / "server.py", kServer);
    test::write_file(shipped / "README.txt", "engine");
    config.local_folder = dir / "local";
    // The first candidate does not exist on purpose: the lookup has to pass over it and take the
    // second.
    config.shipped = {dir / "missing", shipped};
    config.port = free_port();
    // Ample time for a Python start on a slow machine. Tests that expect the deadline to expire
    // set a shorter one.
    config.ready_within = std::chrono::seconds(20);
    config.probe_pause = std::chrono::milliseconds(100);
    // Replacing this function lets a test act out a machine without Python, or one with a wrong
    // path, whatever is really installed.
    config.find_python = [] { return std::optional<std::string>("/usr/bin/python3"); };
  }
  // The result is dropped because many tests have already stopped the engine or never started one;
  // stopping with nothing running succeeds.
  void TearDown() override { (void)voice_engine_stop(state); }
  fs::path engine_dir() const { return config.local_folder / "voice-engine"; }
  // Counts engine starts from the lines of pids.log. A missing file means that no engine has got
  // as far as importing its server, hence 0.
  int started_count() const {
    std::error_code ec;
    if (!fs::exists(engine_dir() / "pids.log", ec)) return 0;
    return static_cast<int>(test::split_lines(test::read_file(engine_dir() / "pids.log")).size());
  }
};

// Asking for the status is enough to install: no start happens here, yet the shipped files must be
// in the local folder afterwards.
TEST_F(VoiceEngineFixture, StatusOnAFreshMachineInstallsTheShippedCopy) {
  auto status = voice_engine_status(state, config);
  ASSERT_TRUE(status.ok()) << status.message();
  // The whole answer is compared as text, so a missing, extra or differently typed field fails as
  // well as a wrong value.
  EXPECT_EQ(status->dump(), Json({{"installed", true}, {"running", false}, {"port", config.port},
                                  {"installDir", engine_dir().string()}, {"detail", ""}, {"pythonAvailable", true}})
                                .dump());
  EXPECT_EQ(test::read_file(engine_dir() / "README.txt"), "engine");
  EXPECT_TRUE(holds_engine_files(engine_dir()));

  config.find_python = [] { return std::optional<std::string>(); };
  config.shipped.clear();
  // The first status call left an installed copy. Without removing it the engine would still count
  // as installed, even with no shipped folder to copy from.
  fs::remove_all(engine_dir());
  auto bare = voice_engine_status(state, config);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ((*bare)["installed"], false);
  EXPECT_EQ((*bare)["pythonAvailable"], false);
}

// Follows one engine through start, repeated start and stop, and checks each step from outside as
// well: by its port, its process id, its pid log and its error log.
TEST_F(VoiceEngineFixture, StartsStopsAndLogsTheEnginesErrors) {
  auto started = voice_engine_start(state, config);
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ((*started)["running"], true);
  EXPECT_TRUE(port_answers(config.port, std::chrono::seconds(1)));
  ASSERT_TRUE(state.process);
  // Kept now because a stop clears state.process, and the check at the end still needs the number.
  const auto pid = state.process->pid();

  // Already listening: nothing new is started.
  auto again = voice_engine_start(state, config);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)["running"], true);
  EXPECT_EQ(state.process->pid(), pid);
  // A second engine that failed to bind the port and died would leave the pid in the state
  // unchanged, but it would have added a line here.
  EXPECT_EQ(started_count(), 1);
  // The engine's error stream reaches its log through a reader of its own.
  const auto err_log = config.local_folder / "engine-logs" / "voice-engine.err.log";
  // The log is filled independently of the start call, so the text may arrive after the start has
  // returned. Polling every 20 ms for at most 5 seconds avoids a fixed wait.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       test::read_file(err_log).find("engine says hello") == std::string::npos && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(test::read_file(err_log).find("engine says hello"), std::string::npos);

  ASSERT_TRUE(voice_engine_stop(state).ok());
  EXPECT_FALSE(state.process);
  EXPECT_FALSE(port_answers(config.port, std::chrono::seconds(1)));
  // Gone once reaped (the child layer's supervisor reaps it shortly).
  bool gone = false;
  // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
  // still counts as existing until it is reaped, so the loop allows 100 rounds of 20 ms, about 2
  // seconds.
  for (int i = 0; i < 100 && !gone; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    gone = ::kill(static_cast<pid_t>(pid), 0) != 0;
  EXPECT_TRUE(gone);
}

// Both threads share one state and one configuration, and the starts have to be serialised through
// that state. Both callers must get a success, but only one of them may launch a process.
TEST_F(VoiceEngineFixture, TwoStartsAtOnceStartOneEngine) {
  // Each thread writes a result of its own, and they are read only after both joins, so the test
  // adds no data race to the one it provokes.
  Result<Json> a = Json(), b = Json();
  std::thread t1([&] { a = voice_engine_start(state, config); });
  std::thread t2([&] { b = voice_engine_start(state, config); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.message() : a.message());
  EXPECT_EQ(started_count(), 1);
  ASSERT_TRUE(voice_engine_stop(state).ok());
  EXPECT_FALSE(port_answers(config.port, std::chrono::seconds(1)));  // nobody left listening
}

TEST_F(VoiceEngineFixture, AnEngineThatNeverListensIsStoppedAtTheDeadline) {
  // The module sleeps while it is being imported, so uvicorn never reaches the point of opening
  // the port, though the process stays alive.
  test::write_file(shipped / "backend" / "server.py", "import time\ntime.sleep(600)\n");
  config.ready_within = std::chrono::milliseconds(1500);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = voice_engine_start(state, config);
  // The wording is fixed: it says 30 seconds even though this test waits only 1.5.
  EXPECT_EQ(r.message(), "The Zem Voice Engine did not start within 30 seconds.");
  // Shows that the start really waited for the port instead of giving up early. The bound is 100
  // ms below the configured 1500 to leave room for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
  EXPECT_FALSE(state.process);
}

// Waits up to 1000 rounds of 20 ms, about 20 seconds, for a helper's process id. The file can be
// seen before it is completely written, so the number counts only once its newline is there: "12"
// could be the beginning of "1234".
int wait_for_pid_file(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(file, ec)) {
      const std::string text = test::read_file(file);
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // 0 stands for a timeout. Callers must reject it before using it as a process id, since kill
  // with 0 signals the caller's whole process group.
  return 0;
}

// At import, before uvicorn can listen: a helper that leaves the session
// with a cleared environment, then nothing (the engine never listens).
constexpr char kEscapingServer[] = R"(import os, time
pid = os.fork()
if pid == 0:
    os.setsid()
    os.execve("/bin/sleep", ["sleep", "600"], {})
with open("escapee.pid", "w") as f:
    f.write("%d\n" % pid)
time.sleep(600)
)";

// At import: a listener in a session of its own answers the engine's port;
// the engine itself never gets to listen.
constexpr char kDetachedListener[] = R"(import os, socket, sys, time
port = int(sys.argv[sys.argv.index("--port") + 1])
pid = os.fork()
if pid == 0:
    os.setsid()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    with open("listener.pid", "w") as f:
        f.write("%d\n" % os.getpid())
    while True:
        s.accept()[0].close()
time.sleep(600)
)";

// Covers processes that left the engine's session with setsid, which a signal to the engine's
// process group would not reach. The first half goes through a failed start, the second through a
// regular stop.
TEST_F(VoiceEngineFixture, StopAndAFailedStartLeaveNothingBehind) {
  // A start that times out takes the escaped helper with it.
  test::write_file(shipped / "backend" / "server.py", kEscapingServer);
  config.ready_within = std::chrono::milliseconds(1500);
  EXPECT_EQ(voice_engine_start(state, config).message(), "The Zem Voice Engine did not start within 30 seconds.");
  const int escapee = wait_for_pid_file(engine_dir() / "escapee.pid");
  ASSERT_GT(escapee, 0);
  EXPECT_FALSE(test::process_running(escapee)) << "the failed start left its helper running";
  // Cleanup for the failing case only, so that a helper sleeping for 600 seconds does not outlive
  // the test run.
  if (test::process_running(escapee)) ::kill(escapee, SIGKILL);

  // A stop takes a listener that left the engine's session, and the status
  // then says the port is silent.
  fs::remove_all(engine_dir());
  // The installed copy was removed just before, so the next start has to install this new server
  // text instead of running the previous one.
  test::write_file(shipped / "backend" / "server.py", kDetachedListener);
  // Back to the long deadline, because this start is expected to succeed once Python has come up
  // and forked the listener.
  config.ready_within = std::chrono::seconds(20);
  auto started = voice_engine_start(state, config);
  // The start succeeds although the engine itself never listens: the detached child accepts
  // connections and closes them without a reply, so a bare connection is enough to count as
  // running.
  ASSERT_TRUE(started.ok()) << started.message();
  const int listener = wait_for_pid_file(engine_dir() / "listener.pid");
  ASSERT_GT(listener, 0);
  ASSERT_TRUE(voice_engine_stop(state).ok());
  EXPECT_FALSE(test::process_running(listener)) << "the stopped engine's listener is still running";
  auto status = voice_engine_status(state, config);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["running"], false);
  if (test::process_running(listener)) ::kill(listener, SIGKILL);
}

// Each case has one reason to be refused, and the exact message shows which check stopped it. The
// placeholder refusal needs both texts in orchestrator.py: with only one of them the start goes on
// to the search for Python and fails there.
TEST_F(VoiceEngineFixture, RefusalsBeforeAnythingStarts) {
  struct Case {
    const char* orchestrator;  // nullptr: no file
    bool python;
    const char* message;
  } cases[] = {
      {"create_handler_for_port()\n# processed request\n", true,
       "This Phonara installation contains an outdated placeholder engine coordinator. Update the Phonara files "
       "before starting it."},
      {"create_handler_for_port()\n", false,
       "Python was not found on this machine. Install Python 3.10+ and try again."},
      {"print('processed request')\n", false,
       "Python was not found on this machine. Install Python 3.10+ and try again."},
      {nullptr, false, "Python was not found on this machine. Install Python 3.10+ and try again."},
  };
  for (const auto& c : cases) {
    // Removing the installed copy makes every case install afresh, so the orchestrator of the case
    // before cannot linger.
    fs::remove_all(engine_dir());
    // The case with nullptr needs the file to be absent, so it is deleted first and written again
    // only when the case has a text.
    fs::remove(shipped / "backend" / "orchestrator.py");
    if (c.orchestrator) test::write_file(shipped / "backend" / "orchestrator.py", c.orchestrator);
    config.find_python = [p = c.python] {
      return p ? std::optional<std::string>("/usr/bin/python3") : std::nullopt;
    };
    EXPECT_EQ(voice_engine_start(state, config).message(), c.message);
    EXPECT_FALSE(state.process);
  }
  fs::remove(shipped / "backend" / "orchestrator.py");
  // Here the search does return a path, but no program is there. The failure therefore comes from
  // launching it, and error 2 is the system's "no such file".
  config.find_python = [] { return std::optional<std::string>("/nonexistent/python3"); };
  EXPECT_EQ(voice_engine_start(state, config).message(),
            "Failed to start the Zem Voice Engine: No such file or directory (os error 2)");
  EXPECT_FALSE(state.process);
  fs::remove_all(engine_dir());
  config.shipped.clear();
  EXPECT_EQ(voice_engine_start(state, config).message(),
            "Voice engine files not found in localappdata or bundled paths.");
}

// If the local copy cannot be made, the engine is still usable from the folder it was shipped in,
// and the reason is reported on stderr rather than as an error.
TEST_F(VoiceEngineFixture, AFailedCopyRunsFromTheShippedFolder) {
  fs::create_directories(engine_dir());
  // A file where the copy needs a folder: creating backend/models fails.
  test::write_file(engine_dir() / "backend", "a file where the folder goes");
  // This file gives the copy a reason to create backend/models, which is impossible while backend
  // is a regular file in the target.
  test::write_file(shipped / "backend" / "models" / "voice.bin", "weights");
  ::testing::internal::CaptureStderr();
  auto located = locate_voice_engine_files(config);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(located.ok());
  EXPECT_EQ(*located, shipped);
  // rfind with position 0 tests for a prefix. The text inside the parentheses comes from the
  // failed copy, so only the parts around it are compared.
  EXPECT_EQ(err.rfind("[VoiceEngine] Notice: could not copy to localappdata (", 0), 0u) << err;
  EXPECT_NE(err.find("running from \"" + shipped.string() + "\"\n"), std::string::npos) << err;
  auto status = voice_engine_status(state, config);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["installed"], true);
}

// Stop and uninstall can be repeated: with nothing running and nothing installed both succeed with
// a null value.
TEST_F(VoiceEngineFixture, StopAndUninstallWithNothingThere) {
  EXPECT_TRUE(voice_engine_stop(state)->is_null());
  EXPECT_TRUE(voice_engine_uninstall(state, config)->is_null());
  EXPECT_FALSE(fs::exists(engine_dir()));
  // The status call installs the shipped copy as a side effect, which gives the second uninstall
  // something real to remove.
  ASSERT_TRUE(voice_engine_status(state, config).ok());
  ASSERT_TRUE(fs::exists(engine_dir()));
  EXPECT_TRUE(voice_engine_uninstall(state, config)->is_null());
  EXPECT_FALSE(fs::exists(engine_dir()));
}

// Only the Windows launcher py.exe needs -3 to choose Python 3. A python.exe is already one
// particular interpreter and gets no switch, even inside a folder called Python312.
TEST(VoiceEngineCommand, LauncherGetsItsVersionSwitch) {
  struct Case {
    const char* python;
    bool three;
  } cases[] = {{"C:/Windows/py.exe", true}, {"C:/Python312/python.exe", false}, {"/usr/bin/python3", false}};
  for (const auto& c : cases) {
    auto argv = voice_engine_argv(c.python, 8010);
    std::vector<std::string> expected{c.python};
    if (c.three) expected.push_back("-3");
    for (const char* a : {"-m", "uvicorn", "backend.server:app", "--host", "127.0.0.1", "--port", "8010"})
      expected.push_back(a);
    EXPECT_EQ(argv, expected);
  }
}

// An engine that waits for "go" in its folder, then writes 20 MB of errors
// and "flood end", and creates "flood.done".
constexpr char kFloodingServer[] = R"(import os, sys, threading, time
from fastapi import FastAPI
with open("pids.log", "a") as f:
    f.write(str(os.getpid()) + "\n")
def flood():
    while not os.path.exists("go"):
        time.sleep(0.05)
    piece = ("e" * 1023 + "\n") * 16
    for _ in range(1280):
        sys.stderr.write(piece)
    sys.stderr.write("flood end\n")
    sys.stderr.flush()
    open("flood.done", "w").close()
threading.Thread(target=flood, daemon=True).start()
app = FastAPI()

@app.get("/health")
def health():
    return {"ok": True}
)";

// The harness's environment, with an engine of this server text to install
// and a port of its own.
std::map<std::string, std::string> engine_env(const test::TempDir& dir, const char* server) {
  // These tests run the app as a separate process, which cannot be handed a VoiceEngineConfig.
  // Source folder and port therefore travel in environment variables.
  test::write_file(dir / "engine" / "backend" / "server.py", server);
  auto env = test::isolated_env(dir.path());
  env["PATH"] = "/usr/bin:/bin";
  env["ZEMORA_VOICE_ENGINE_SOURCE_DIR"] = (dir / "engine").string();
  env["ZEMORA_VOICE_ENGINE_PORT"] = std::to_string(free_port());
  return env;
}

// Checks that the size limit on the error log still holds when the program that started the engine
// has exited. The flood is 1280 pieces of 16 KiB, 20,971,520 bytes, which is 320 times the limit
// set here.
TEST(VoiceEngineLog, StaysCappedAfterTheAppHasGone) {
  test::TempDir dir;
  auto env = engine_env(dir, kFloodingServer);
  env["ZEMORA_ENGINE_LOG_MAX_BYTES"] = "65536";
  // run_program returns when the app has ended. The engine waits for the file "go", so none of the
  // flood can be written while the app is still alive.
  auto out = test::run_program({test::cli_path().string(), "invoke", "voice_engine_start", "{}"}, env);
  auto lines = test::split_lines(out.out);
  ASSERT_FALSE(lines.empty()) << out.err;
  ASSERT_EQ(Json::parse(lines.back())["ok"], true) << lines.back();
  // The program has ended; the engine runs on and only now starts writing.
  const fs::path engine = dir / "home/.local/share/com.zemora.desktop/voice-engine";
  ASSERT_TRUE(fs::exists(engine / "pids.log"));
  // The engine belongs to a process that is gone, so there is no state object to stop it with; its
  // own pid log is the way to find it.
  const int pid = std::stoi(test::split_lines(test::read_file(engine / "pids.log")).back());
  test::write_file(engine / "go", "");
  // Up to 30 seconds. The file appears only after the last write to stderr, so reaching it shows
  // that the engine was not blocked for want of a reader.
  for (int i = 0; i < 1500 && !fs::exists(engine / "flood.done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(engine / "flood.done"));
  const fs::path log = engine.parent_path() / "engine-logs" / "voice-engine.err.log";
  std::string current;
  // The engine can finish writing before the log has caught up, so the closing line gets another
  // 10 seconds to arrive.
  for (int i = 0; i < 500; ++i) {
    current = test::read_file(log);
    if (current.find("flood end") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  EXPECT_NE(current.find("flood end"), std::string::npos);
  EXPECT_LE(current.size(), 65536u);
  std::error_code ec;
  // A missing rotated file sets ec and makes file_size return the largest possible value, so both
  // this check and the next one fail.
  EXPECT_LE(fs::file_size(fs::path(log.string() + ".1"), ec), 65536u);
  EXPECT_FALSE(ec) << "no rotated log";
}

// Only the status is asked for, so no engine is started and none has to be killed afterwards.
TEST(PythonDiscovery, AppFindsPythonOnThePathAndReportsTheEngine) {
  test::TempDir dir;
  auto env = engine_env(dir, kServer);
  auto out = test::run_program({test::cli_path().string(), "invoke", "voice_engine_status", "{}"}, env);
  auto lines = test::split_lines(out.out);
  ASSERT_FALSE(lines.empty()) << out.err;
  auto answer = Json::parse(lines.back());
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["installed"], true);
  EXPECT_EQ(answer["value"]["running"], false);
  EXPECT_EQ(answer["value"]["pythonAvailable"], true);

  // A PATH with nothing in it rules out the normal search, leaving only the fallback folders to
  // supply an interpreter.
  env["PATH"] = (dir / "empty").string();
  env["HOME"] = (dir / "home").string();
  out = test::run_program({test::cli_path().string(), "invoke", "voice_engine_status", "{}"}, env);
  lines = test::split_lines(out.out);
  ASSERT_FALSE(lines.empty()) << out.err;
  // The standard system folders are the tool PATH's last resort, so a
  // system interpreter is still found.
  EXPECT_EQ(Json::parse(lines.back())["value"]["pythonAvailable"], fs::exists("/usr/bin/python3"));
}

}  // namespace
}  // namespace voice_engine_test
}  // namespace zem::companion
