// Supervision of the local engines with a stand-in engine: a script set as
// the interpreter that parses the launch arguments and serves the health
// path on the port they give.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "core/child_process.hpp"
#include "core/json.hpp"
#include "local_ai/engine_service.hpp"
#include "local_ai/engine_supervisor.hpp"
#include "local_ai/local_runtime.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace engine_supervisor_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This path is given wherever an interpreter is expected, so the launch arguments, "main.py" or
// "-m uvicorn" included, go to the script itself.
fs::path fake_engine() { return test::test_source_dir() / "local_ai" / "engines" / "fake_engine.py"; }

// Polls every 20 ms. The process is looked at before the clock, so one that has already ended
// gives true whatever the limit, and the wait may overrun the limit by about one pause.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (test::process_running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Engines : public ::testing::Test {
 protected:
  test::TempDir dir;
  SupervisorConfig config;
  ZemEnginesState state;
  fs::path voice_dir, image_dir, motion_dir;
  std::vector<std::shared_ptr<ChildProcess>> outside;  // engines the tests start themselves

  // Lays out just enough files for all three launches to pass their checks. Image and motion are
  // set up through configuration files, while voice has none and relies on the two callbacks.
  void SetUp() override {
    voice_dir = dir / "voice";
    motion_dir = dir / "motion";
    image_dir = dir / "image";
    test::write_file(motion_dir / "main.py", "");
    test::write_file(image_dir / "backend" / "creative_image_runtime.py", "");
    test::write_file(dir / "safety" / "config.json", "{}");
    test::write_file(dir / "safety" / "model.safetensors", "");
    fs::create_directories(voice_dir);
    config.launch.local_folder = dir / "local";
    config.launch.web_origin = "zemora://app";
    // The callback reads voice_dir when it is called, so it must not outlive the fixture.
    config.launch.locate_voice_files = [this]() -> Result<fs::path> { return voice_dir; };
    config.launch.find_python = [] { return std::optional<std::string>(fake_engine().string()); };
    for (auto& row : config.launch.rows) {
      // Each row gets a free port in place of its fixed one, so these tests do not depend on ports
      // 8010, 7860 and 8188.
      row.port = *find_free_port();
      row.start_timeout = 20s;
    }
    config.log_folder = config.launch.local_folder / "engine-logs";
    // A known value, so that the PATH handed to the engine can be compared exactly.
    config.inherited_path = "/usr/bin:/bin";
    config.poll_interval = 100ms;
    config.probe_timeout = 2000ms;
    // Short enough to keep the tests quick, yet long enough to be measured when an engine ignores
    // the polite stop.
    config.stop_grace = 300ms;
    test::write_file(config.launch.local_folder / kMotionConfigFile,
                     Json({{"pythonPath", fake_engine().string()}, {"workingDirectory", motion_dir.string()}}).dump());
    test::write_file(config.launch.local_folder / kImageConfigFile,
                     Json({{"pythonPath", fake_engine().string()},
                           {"workingDirectory", image_dir.string()},
                           {"safetyDirectory", (dir / "safety").string()}})
                         .dump());
  }
  // Stops the managed engines first, then the ones the tests started. Waiting after the kill makes
  // sure each child has ended before the temporary folder is removed with the fixture's members.
  void TearDown() override {
    stop_all_engines(state);
    for (auto& c : outside) {
      c->kill_tree();
      c->wait();
    }
  }
  // Returns a reference into config.launch.rows, so the caller sees the test's own port and
  // timeout. An unknown id throws, which fails the test at once.
  const EngineDefinition& row(std::string_view id) {
    for (const auto& r : config.launch.rows)
      if (r.id == id) return r;
    throw std::runtime_error("no row");
  }
  // Any id other than voice or image gives the motion folder, so a misspelt id is not noticed
  // here.
  fs::path folder(std::string_view id) {
    return id == "voice" ? voice_dir : id == "image" ? image_dir : motion_dir;
  }
  void behave(std::string_view id, const Json& b) { test::write_file(folder(id) / "behaviour.json", b.dump()); }
  std::vector<std::string> lines(std::string_view id, const char* file) {
    return test::split_lines(test::read_file(folder(id) / file));
  }
  // Takes the newest start from the log, one pid per line. 0 means no start was recorded.
  int last_pid(std::string_view id) {
    auto l = lines(id, "starts.log");
    return l.empty() ? 0 : std::stoi(l.back());
  }
  // An engine that answers although the supervisor did not start it.
  void start_outside(std::string_view id) {
    // Uses the same launch as the supervisor would, so the process answers on the port and health
    // path the supervisor later probes.
    auto spec = engine_launch_spec(config.launch, id);
    ASSERT_TRUE(spec) << spec.message();
    SpawnOptions so;
    so.argv = {spec->program};
    so.argv.insert(so.argv.end(), spec->args.begin(), spec->args.end());
    so.cwd = spec->working_dir;
    so.env = environment_with({});
    // Nobody reads this engine's output, so it is discarded rather than left to fill a pipe.
    so.stdout_mode = so.stderr_mode = OutputMode::kNull;
    auto child = ChildProcess::spawn(so);
    ASSERT_TRUE(child);
    outside.push_back(*child);
    // Makes up to 300 tries with 50 ms between them, so about 15 seconds of pauses plus the time
    // the probes take.
    for (int i = 0; i < 300 && !probe_engine_health(row(id), 1s); ++i) std::this_thread::sleep_for(50ms);
    // An ASSERT here returns from this helper only; the calling test goes on with its failure
    // recorded.
    ASSERT_TRUE(probe_engine_health(row(id), 1s));
  }
};

TEST_F(Engines, SlowStartIsWaitedForAndLogged) {
  // The 1 second delay spans several 100 ms polls but stays far below the 20 second start limit,
  // so ensure has to wait for the engine instead of giving up.
  behave("motion", {{"start_delay", 1.0}});
  auto s = ensure_engine_running(state, config, "motion");
  ASSERT_TRUE(s) << s.message();
  EXPECT_TRUE(s->running);
  EXPECT_TRUE(s->managed);
  EXPECT_TRUE(s->available);
  EXPECT_EQ(s->detail, "");
  EXPECT_EQ(s->to_json().dump(),
            Json({{"id", "motion"}, {"name", "Zem Motion Engine"}, {"port", row("motion").port}, {"running", true},
                  {"managed", true}, {"available", true}, {"detail", ""}})
                .dump());

  auto args = Json::parse(test::read_file(motion_dir / "args.json"));
  // For motion the web origin is the last argument.
  EXPECT_EQ(args["argv"].back(), "zemora://app");
  EXPECT_EQ(args["argv"][0], "main.py");
  // The folder of the interpreter is put before the inherited path, so tools that belong to it are
  // found first.
  EXPECT_EQ(args["env"]["PATH"], fake_engine().parent_path().string() + ":/usr/bin:/bin");
  EXPECT_NE(test::read_file(config.log_folder / "motion.log").find("fake engine on port"), std::string::npos);
  EXPECT_NE(test::read_file(config.log_folder / "motion.err.log").find("fake engine starting"), std::string::npos);

  // A second ensure finds it answering and starts nothing.
  ASSERT_TRUE(ensure_engine_running(state, config, "motion"));
  EXPECT_EQ(lines("motion", "starts.log").size(), 1u);

  // The pid is taken before the stop, so the check follows the process itself and not just the
  // supervisor's record of it.
  const int pid = last_pid("motion");
  ASSERT_TRUE(stop_engine(state, config, "motion"));
  EXPECT_TRUE(gone_within(pid, 5s));
  auto after = engine_status(state, config, row("motion"));
  EXPECT_FALSE(after.running);
  EXPECT_FALSE(after.managed);
  // The launch files are still in place, so the engine can be started again although it is not
  // running.
  EXPECT_TRUE(after.available);
}

TEST_F(Engines, EngineLogsAreCappedAndRotated) {
  // 64u << 10 is 65536 bytes. The flood is roughly fifty times that, so the log must rotate many
  // times; the cap has to be set before the engine starts.
  config.log_max_bytes = 64u << 10;
  behave("motion", {{"flood_stderr", 200}});  // 3.2 MB
  auto s = ensure_engine_running(state, config, "motion");
  ASSERT_TRUE(s) << s.message();
  for (int i = 0; i < 1000 && !fs::exists(motion_dir / "flood.done"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(motion_dir / "flood.done"));
  const fs::path log = config.log_folder / "motion.err.log";
  std::string current;
  // The text may reach the log file after the engine has finished writing, so the file is read
  // again for up to 10 seconds until the last line shows up.
  for (int i = 0; i < 500; ++i) {
    current = test::read_file(log);
    if (current.find("flood end") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(current.find("flood end"), std::string::npos);
  // The cap applies to the current file and to the rotated one separately, so together these two
  // may hold up to 128 KiB.
  EXPECT_LE(current.size(), 64u << 10);
  const fs::path rotated = config.log_folder / "motion.err.log.1";
  ASSERT_TRUE(fs::exists(rotated));
  EXPECT_LE(fs::file_size(rotated), 64u << 10);
  // Standard output has its own capped file.
  EXPECT_NE(test::read_file(config.log_folder / "motion.log").find("fake engine on port"), std::string::npos);
}

TEST_F(Engines, FailedStarts) {
  // Each row writes one behaviour and names the message it must lead to. A process that exits is
  // reported as stopped while starting, with a pointer to its log, whereas one that stays alive
  // without a good health answer runs into the time limit. A null err_log leaves the log
  // unchecked.
  struct Case {
    const char* id;
    Json behaviour;
    std::string want;
    const char* err_log;  // text the error log must hold
  } cases[] = {
      {"motion", {{"exit_code", 3}, {"stderr_text", "CUDA out of memory"}},
       "The Zem Motion Engine stopped while starting. See engine-logs/motion.err.log in the app data folder.",
       "CUDA out of memory"},
      {"image", {{"health", 404}}, "The Zem Image Engine did not start within 2 seconds.", "fake engine starting"},
      {"image", {{"health", 500}}, "The Zem Image Engine did not start within 2 seconds.", nullptr},
      {"voice", {{"start_delay", 600}}, "The Zem Voice Engine did not start within 2 seconds.", nullptr},
  };
  // Cuts the limit from 20 to 2 seconds, which is also the number the expected messages contain.
  for (auto& r : config.launch.rows) r.start_timeout = 2s;
  for (const auto& c : cases) {
    behave(c.id, c.behaviour);
    auto s = ensure_engine_running(state, config, c.id);
    ASSERT_FALSE(s) << c.id;
    EXPECT_EQ(s.message(), c.want);
    if (c.err_log) {
      EXPECT_NE(test::read_file(config.log_folder / (std::string(c.id) + ".err.log")).find(c.err_log),
                std::string::npos);
    }
    // Nothing is left running and nothing is entered as managed.
    EXPECT_TRUE(gone_within(last_pid(c.id), 5s)) << c.id;
    EXPECT_FALSE(engine_status(state, config, row(c.id)).managed);
  }
}

TEST_F(Engines, RefusedSpawnAndConfigurationMessages) {
  // SetUp wrote this file, so removing it makes the engine count as not set up.
  fs::remove(config.launch.local_folder / kImageConfigFile);
  auto s = ensure_engine_running(state, config, "image");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(), "The Zem Image Engine is not set up on this PC.");
  auto st = engine_status(state, config, row("image"));
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.detail, "The Zem Image Engine is not set up on this PC.");

  // A configured interpreter that cannot be executed.
  const fs::path not_exec = dir / "python-not-executable";
  test::write_file(not_exec, "#!/bin/sh\n");
  // Read and write permission without execute lets the launch checks pass, since the file exists,
  // and moves the failure to the spawn. The expected message therefore carries the system's error
  // 13.
  fs::permissions(not_exec, fs::perms::owner_read | fs::perms::owner_write);
  test::write_file(config.launch.local_folder / kMotionConfigFile,
                   Json({{"pythonPath", not_exec.string()}, {"workingDirectory", motion_dir.string()}}).dump());
  s = ensure_engine_running(state, config, "motion");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(), "Could not start the Zem Motion Engine: Permission denied (os error 13)");

  EXPECT_EQ(ensure_engine_running(state, config, "Image").message(), "Unknown engine: Image");
  // The id is repeated as given, leading space included, which is why the message has two spaces
  // after the colon.
  EXPECT_EQ(stop_engine(state, config, " image").message(), "Unknown engine:  image");
}

TEST_F(Engines, AnEngineStartedElsewhereIsUsedButNotStopped) {
  start_outside("voice");
  // Clears the start that start_outside caused, so that the file exists later only if ensure
  // started another process.
  fs::remove(voice_dir / "starts.log");
  // Has to come after start_outside, which needs the interpreter for its own launch.
  config.launch.find_python = [] { return std::optional<std::string>(); };  // not startable by us
  auto s = ensure_engine_running(state, config, "voice");
  ASSERT_TRUE(s) << s.message();
  EXPECT_TRUE(s->running);
  EXPECT_FALSE(s->managed);
  EXPECT_TRUE(s->available);  // running, although its launch check fails
  EXPECT_EQ(s->detail, "");
  EXPECT_FALSE(fs::exists(voice_dir / "starts.log"));
  // Stopping an engine that is not managed succeeds without doing anything to it; the probe that
  // follows shows that it still answers.
  ASSERT_TRUE(stop_engine(state, config, "voice"));
  EXPECT_TRUE(probe_engine_health(row("voice"), 2s));
}

TEST_F(Engines, ImageFreesAnIdleMotionEngineFirst) {
  // With the image engine already answering, ensure starts no process, so the cases look only at
  // how the motion engine is treated.
  start_outside("image");
  // motion_runs and queue set the scene; queue_asked and freed say which requests the motion
  // engine must have received. A busy queue is asked about but not freed, and the "text" answer is
  // treated like an empty queue.
  struct Case {
    bool motion_runs;
    const char* queue;
    bool freed;
    bool queue_asked;
  } cases[] = {
      {true, "busy", false, true},
      {true, "empty", true, true},
      {true, "text", true, true},
      {false, "empty", false, false},
  };
  for (const auto& c : cases) {
    behave("motion", {{"queue", c.queue}});
    // The image engine is the first entry, so a size below 2 means motion has not been started
    // yet. It is started once and reused.
    if (c.motion_runs && outside.size() < 2) start_outside("motion");
    if (!c.motion_runs) {
      // The last entry is the motion engine, because image was added before it.
      outside.back()->kill_tree();
      outside.back()->wait();
    }
    // Each case is judged by its own requests, so those from the case before are removed.
    fs::remove(motion_dir / "requests.log");
    ASSERT_TRUE(ensure_engine_running(state, config, "image")) << c.queue;
    const std::string log = test::read_file(motion_dir / "requests.log");
    EXPECT_EQ(log.find("GET /queue") != std::string::npos, c.queue_asked) << log;
    // The body is compared as exact text, so a different key order or spacing would also fail
    // here.
    const bool freed = log.find("POST /free {\"unload_models\":true,\"free_memory\":true}") != std::string::npos;
    EXPECT_EQ(freed, c.freed) << c.queue << " " << log;
  }
}

TEST_F(Engines, TwoEnsuresAtOnceStartOneProcess) {
  // Half a second of delay gives the two calls time to overlap while the engine is still starting.
  behave("image", {{"start_delay", 0.5}});
  // Both threads work on the same state, so this also exercises its locking. The call that does
  // not start the process must still wait and report the engine as running and managed.
  auto a = std::async(std::launch::async, [&] { return ensure_engine_running(state, config, "image"); });
  auto b = std::async(std::launch::async, [&] { return ensure_engine_running(state, config, "image"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.message();
  ASSERT_TRUE(rb) << rb.message();
  EXPECT_EQ(lines("image", "starts.log").size(), 1u);
  EXPECT_TRUE(ra->managed);
  EXPECT_TRUE(rb->managed);
  auto args = Json::parse(test::read_file(image_dir / "args.json"));
  EXPECT_EQ(args["env"]["ZEMRA_SD_SAFETY_DIR"], (dir / "safety").string());
}

TEST_F(Engines, StopEscalatesAndTakesTheGroup) {
  // An engine that ignores the polite stop forces the supervisor to go on to the hard one.
  behave("motion", {{"ignore_term", true}, {"grandchild", true}});
  ASSERT_TRUE(ensure_engine_running(state, config, "motion"));
  const int pid = last_pid("motion");
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_engine(state, config, "motion"));
  // At least the full 300 ms must pass, which shows that the engine was given its grace period
  // before being killed.
  EXPECT_GE(std::chrono::steady_clock::now() - before, config.stop_grace);
  // The kernel reports the exit a moment before /proc shows the zombie.
  EXPECT_TRUE(gone_within(pid, 2s));
  // Stopping what is no longer managed is no error.
  ASSERT_TRUE(stop_engine(state, config, "motion"));
}

TEST_F(Engines, CrashedEngineIsReportedAndRestartedOnlyByEnsure) {
  ASSERT_TRUE(ensure_engine_running(state, config, "voice"));
  // The process is killed behind the supervisor's back, so the state has to find out about the
  // exit by itself.
  const int pid = last_pid("voice");
  ::kill(pid, SIGKILL);
  // The exit is seen once the child layer has reaped the process, which
  // may come a little after the port closed.
  auto s = engine_status(state, config, row("voice"));
  // Asks for up to 250 rounds of 20 ms, about 5 seconds, until both flags are down, as they need
  // not drop together.
  for (int i = 0; i < 250 && (s.managed || s.running); ++i) {
    std::this_thread::sleep_for(20ms);
    s = engine_status(state, config, row("voice"));
  }
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.managed);
  // The repeated status calls must not have restarted the engine: one start is logged, and only
  // the ensure below adds the second.
  EXPECT_EQ(lines("voice", "starts.log").size(), 1u);
  auto again = ensure_engine_running(state, config, "voice");
  ASSERT_TRUE(again) << again.message();
  EXPECT_TRUE(again->managed);
  EXPECT_EQ(lines("voice", "starts.log").size(), 2u);
}

TEST_F(Engines, IdleStopperSparesABusyMotionEngine) {
  behave("motion", {{"queue", "busy"}});
  ASSERT_TRUE(ensure_engine_running(state, config, "motion"));
  ASSERT_TRUE(ensure_engine_running(state, config, "voice"));
  const int motion_pid = last_pid("motion"), voice_pid = last_pid("voice");
  // Later moments are passed in as arguments, so a quarter of an hour of idling is tested without
  // waiting for it.
  const auto now = std::chrono::steady_clock::now();

  // The limit in the default configuration lies between 899 and 901 seconds. One second before it
  // nothing is stopped; one second after it voice goes, while motion is over the limit too but has
  // a busy queue.
  EXPECT_TRUE(stop_idle_engines(state, config, now + 899s).empty());
  EXPECT_EQ(stop_idle_engines(state, config, now + 901s), std::vector<std::string>{"voice"});
  EXPECT_TRUE(gone_within(voice_pid, 5s));
  EXPECT_TRUE(test::process_running(motion_pid));

  behave("motion", {{"queue", "empty"}});
  // Being spared at 901 does not earn a whole new idle period: 60 seconds later, with the queue
  // empty, the engine is stopped.
  EXPECT_EQ(stop_idle_engines(state, config, now + 961s), std::vector<std::string>{"motion"});
  EXPECT_TRUE(gone_within(motion_pid, 5s));
}

TEST_F(Engines, ExitStopKillsOnlyManagedEngines) {
  start_outside("image");
  ASSERT_TRUE(ensure_engine_running(state, config, "motion"));
  const int pid = last_pid("motion");
  // Takes just the state, so it can reach only engines recorded there; the image engine started
  // outside must go on answering.
  stop_all_engines(state);
  EXPECT_TRUE(gone_within(pid, 5s));
  EXPECT_TRUE(probe_engine_health(row("image"), 2s));
  EXPECT_FALSE(engine_status(state, config, row("motion")).managed);
}

TEST_F(Engines, StatusListsTheTableInOrder) {
  // An engine that cannot be launched keeps its place in the list, with available false and the
  // reason in detail.
  fs::remove(config.launch.local_folder / kMotionConfigFile);
  auto arr = engines_status(state, config);
  ASSERT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr[0]["id"], "voice");
  EXPECT_EQ(arr[1]["id"], "image");
  EXPECT_EQ(arr[2]["id"], "motion");
  EXPECT_EQ(arr[2]["available"], false);
  EXPECT_EQ(arr[2]["detail"], "The Zem Motion Engine is not set up on this PC.");
  // Available means that the launch checks pass; the image engine has not been started here.
  EXPECT_EQ(arr[1]["available"], true);
}

}  // namespace
}  // namespace engine_supervisor_test
}  // namespace zem::local_ai

namespace zem::local_ai {
namespace engine_supervisor_test {
namespace {

// The starter the bridge's image relay is given: the settings place the
// engine's port and limits, and the managed state of the app is used.
TEST(AppEngineStarterTest, StartsTheImageEngineFromTheAppsFolders) {
  test::TempDir dir;
  Folders folders;
  folders.home = dir / "home";
  folders.local = dir / "local";
  folders.roaming = dir / "roaming";
  // The image port is checked in the launch arguments further down, which shows that the setting
  // replaces the fixed port.
  const std::uint16_t image_port = *find_free_port(), motion_port = *find_free_port();
  JsonMap values = {{"image_engine_port", image_port},
                    {"motion_engine_port", motion_port},
                    {"image_engine_start_timeout_s", 20},
                    {"engine_poll_interval_ms", 100}};
  auto app = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr,
                                              std::make_shared<Settings>(Settings::from(values, fixed_env({}))),
                                              folders);
  auto state = std::make_shared<ZemEnginesState>();
  // The test keeps its own pointer to the state the app manages, so it can later see what the
  // starter recorded there.
  app->states().manage(state);
  AppEngineStarter starter(app);

  // No configuration file exists yet. The same starter succeeds once the files are written, so the
  // set-up is looked at on each call and not just once.
  EXPECT_EQ(starter.ensure_engine_running("image").message(), "The Zem Image Engine is not set up on this PC.");

  const fs::path image = dir / "image";
  test::write_file(image / "backend" / "creative_image_runtime.py", "");
  test::write_file(dir / "safety" / "config.json", "{}");
  test::write_file(dir / "safety" / "pytorch_model.bin", "");
  test::write_file(folders.local / kImageConfigFile,
                   Json({{"pythonPath", fake_engine().string()},
                         {"workingDirectory", image.string()},
                         {"safetyDirectory", (dir / "safety").string()}})
                       .dump());
  ASSERT_TRUE(starter.ensure_engine_running("image"));
  auto args = Json::parse(test::read_file(image / "args.json"));
  // For the image engine the port is the last argument.
  EXPECT_EQ(args["argv"].back(), std::to_string(image_port));
  EXPECT_TRUE(fs::exists(folders.local / "engine-logs" / "image.err.log"));
  EXPECT_TRUE(engine_status(*state, supervisor_config(*app), *engine_by_id("image", supervisor_config(*app).launch.rows))
                  .managed);
  stop_managed_engines(*app);
  // starts.log outlives the process, so the pid can still be read after the stop.
  const int pid = std::stoi(test::split_lines(test::read_file(image / "starts.log")).back());
  EXPECT_TRUE(gone_within(pid, 5s));
}

}  // namespace
}  // namespace engine_supervisor_test
}  // namespace zem::local_ai

namespace zem::local_ai {
namespace engine_supervisor_test {
namespace {

TEST(AppEngineStarterTest, TheIdleWatchStopsWhatNobodyAskedFor) {
  test::TempDir dir;
  Folders folders;
  folders.home = dir / "home";
  folders.local = dir / "local";
  folders.roaming = dir / "roaming";
  const fs::path motion = dir / "motion";
  test::write_file(motion / "main.py", "");
  test::write_file(folders.local / kMotionConfigFile,
                   Json({{"pythonPath", fake_engine().string()}, {"workingDirectory", motion.string()}}).dump());
  // With a limit of 0 seconds an engine counts as idle at once, and with a check every 100 ms the
  // queue alone decides whether the motion engine survives.
  JsonMap values = {{"motion_engine_port", *find_free_port()},
                    {"engine_poll_interval_ms", 100},
                    {"engine_idle_check_ms", 100},
                    {"engine_idle_limit_s", 0}};
  auto app = std::make_shared<ipc::AppHandle>(std::make_shared<Runtime>(), nullptr,
                                              std::make_shared<Settings>(Settings::from(values, fixed_env({}))),
                                              folders);
  auto state = std::make_shared<ZemEnginesState>();
  app->states().manage(state);
  // The queue reads busy first: the motion engine is spared while it works.
  test::write_file(motion / "behaviour.json", R"({"queue":"busy"})");
  ASSERT_TRUE(ensure_engine_running(*state, supervisor_config(*app), "motion"));
  // Started after the engine is up and answering as busy, so no check can meet it half started.
  spawn_engine_idle_watch(app);
  const int pid = std::stoi(test::split_lines(test::read_file(motion / "starts.log")).back());
  // Waits up to 2 seconds for the first queue request; without it, a watch that had not run yet
  // would look like one that spares the engine.
  for (int i = 0; i < 100 && test::read_file(motion / "requests.log").find("GET /queue") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  // Leaves time for about three more checks, so the engine is seen to survive more than the first
  // one.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(test::process_running(pid));
  test::write_file(motion / "behaviour.json", R"({"queue":"empty"})");
  EXPECT_TRUE(gone_within(pid, 10s));
  // The idle watch works on the same map from elsewhere, so it is read under the state's mutex. A
  // stopped engine must leave no entry behind.
  std::lock_guard lock(state->engines->mu);
  EXPECT_TRUE(state->engines->engines.empty());
}

}  // namespace
}  // namespace engine_supervisor_test
}  // namespace zem::local_ai
