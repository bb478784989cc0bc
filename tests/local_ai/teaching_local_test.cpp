// Local 3D generation: the window check, the configuration file, the photo
// checks and whole jobs run by a stand-in interpreter.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <future>

#include "bridge/bridge_test_support.hpp"
#include "core/base64.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "local_ai/reference_photo.hpp"
#include "local_ai/teaching_local.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace teaching_local_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks local 3D generation in two stages: plain checks on window labels, job ids, photos and
// configuration text, then whole jobs in which a Python script takes the engine's place. The Jobs
// fixture lays out a runtime in a temporary folder, and job tests choose the script's behaviour by
// writing a word to the `mode` file before they call run(). Outcomes are read from the returned
// Result, from the files left in the job folder, and from the events vector, which the progress
// callback fills and the tests read under events_mu.
fs::path fake_python() { return test::test_source_dir() / "local_ai" / "engines" / "fake_triposr.py"; }

std::string png_bytes(std::uint32_t w, std::uint32_t h) { return test::make_png(w, h); }
std::string jpeg_bytes(int w, int h) { return test::make_jpeg(w, h); }
// A PNG whose header claims a size its pixel data does not have.
std::string png_header_only(std::uint32_t w, std::uint32_t h) { return test::png_with_header_size(w, h); }
// The kind goes into the media type as given, so a test can declare one format and send the bytes
// of another, as data_url("png", jpeg_bytes(20, 10)) does below.
std::string data_url(const std::string& kind, const std::string& bytes) {
  return test::data_url("image/" + kind, bytes);
}

TEST(TeachingLocal, WindowLabels) {
  for (const char* ok : {"main", "elvy-companion-popup", "elvy-screen-guide"}) EXPECT_TRUE(require_app_window(ok));
  // The match is exact: a changed case, a trailing space and an empty label are refused just like
  // another window's label.
  for (const char* no : {"elvy-focus-timer", "elvy-pinned-eyes", "Main", "main ", ""})
    EXPECT_EQ(require_app_window(no).message(), "Open local 3D from the desktop app") << no;
}

// An accepted id has 1 to 80 characters: 80 pass, 81 fail. The id later names a folder under
// teaching-local, so a value such as "../x" has to be refused before a path is built from it.
TEST(TeachingLocal, JobIds) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"job-1", true},        {std::string(80, 'a'), true}, {std::string(81, 'a'), false},
               {"", false},            {"a_b", false},               {"a b", false},
               {"\xC3\xA9t\xC3\xA9", false}, {"../x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_job_id(c.id), c.ok) << c.id;
}

TEST(TeachingLocal, PhotoDimensions) {
  // Two limits meet here: 8192 for either side, and 32,000,000 pixels in all. 5000 x 6400 is
  // exactly 32,000,000 and passes; 8192 x 3906 is 31,997,952 and passes, while one more row gives
  // 32,006,144 and fails. 8193 x 1 has few pixels but breaks the side limit.
  struct Case {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {{8192, 3906, true}, {8192, 3907, false}, {8193, 1, false}, {1, 8193, false}, {5000, 6400, true},
               {5000, 6401, false}};
  for (const auto& c : cases) {
    // The pixel data does not match the claimed size, so an allowed size gets past the size check
    // and fails later, in decoding. The message therefore tells which step refused the photo.
    EXPECT_EQ(photo_size_allowed({c.w, c.h}), c.ok) << c.w << "x" << c.h;
    // Refused from the header alone, before any pixel is decoded.
    EXPECT_EQ(reference_png(png_header_only(c.w, c.h)).message(),
              c.ok ? "Reference image could not be decoded" : "Reference image exceeds the supported dimensions")
        << c.w << "x" << c.h;
  }
  // The sides differ, so a swap of width and height would show.
  auto size = photo_size(PhotoFormat::kJpeg, jpeg_bytes(33, 17));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 33u);
  EXPECT_EQ(size->height, 17u);
  EXPECT_EQ(photo_format("GIF89a....").message(), "Invalid photo format");
  // The JPEG signature is enough to pass the format check; the failure comes afterwards, when no
  // dimensions can be read.
  EXPECT_EQ(reference_png(std::string("\xFF\xD8\xFF\xE0garbage", 11)).message(), "Invalid photo dimensions");
  // A JPEG comes back converted. The letters "PNG" sit at offset 1 because a PNG signature starts
  // with the byte 0x89.
  auto png = reference_png(jpeg_bytes(40, 30));
  ASSERT_TRUE(png) << png.message();
  EXPECT_EQ(png->substr(1, 3), "PNG");
}

TEST(TeachingLocal, ConfigurationFile) {
  // The object form takes its keys in any order and ignores unknown ones; the array form needs
  // exactly three entries, in the order python, root, weights. A repeated or missing key, a value
  // that is not a string, a byte order mark, a byte that is not UTF-8 and text after the closing
  // brace each refuse the whole file.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"python":"/p","root":"/r","weights":"/w"})", true},
      {R"( {"weights":"/w","extra":[1],"root":"/r","python":"/p"} )", true},
      {R"(["/p","/r","/w"])", true},
      {R"(["/p","/r"])", false},
      {R"(["/p","/r","/w","/x"])", false},
      {R"({"python":"/p","root":"/r","weights":"/w","root":"/s"})", false},
      {R"({"python":"/p","root":"/r"})", false},
      {R"({"python":1,"root":"/r","weights":"/w"})", false},
      {"\xEF\xBB\xBF{\"python\":\"/p\",\"root\":\"/r\",\"weights\":\"/w\"}", false},
      {"{\"python\":\"/p\xff\",\"root\":\"/r\",\"weights\":\"/w\"}", false},
      {R"({"python":"/p","root":"/r","weights":"/w"}x)", false},
  };
  for (const auto& c : cases) {
    auto cfg = parse_teaching_config(c.text);
    EXPECT_EQ(cfg.has_value(), c.valid) << c.text;
    if (cfg) {
      // Joined in field order, so two swapped fields would fail as well as a wrong value.
      EXPECT_EQ(cfg->python + cfg->root + cfg->weights, "/p/r/w");
    }
  }
}

class Jobs : public ::testing::Test {
 protected:
  test::TempDir dir;
  TeachingConfig config;
  TeachingJobOptions options;
  // In the asynchronous tests run() works on another thread while the test looks at events, so the
  // callback and the readers both take this lock.
  std::mutex events_mu;
  std::vector<Json> events;

  void SetUp() override {
    config.python = fake_python().string();
    config.root = (dir / "TripoSR").string();
    config.weights = (dir / "weights").string();
    // Empty files are enough: the runtime check accepts them as long as they are present at these
    // paths.
    test::write_file(dir / "TripoSR" / "tsr" / "system.py", "");
    test::write_file(dir / "weights" / "config.yaml", "");
    test::write_file(dir / "weights" / "model.ckpt", "");
    options.roaming = dir / "roaming";
    // The callback holds a pointer to the fixture, so a job must end before its test does.
    options.on_progress = [this](const Json& ev) {
      std::lock_guard lock(events_mu);
      events.push_back(ev);
    };
    // Saving runs the same checks as check_teaching_runtime(), so it has to come after the files
    // above exist. A failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(save_teaching_config(options.roaming, config));
  }
  // The file goes into the runtime root, the folder a job hands to the script with --triposr and
  // where the script leaves call.json and its pid files.
  void mode(const char* m) { test::write_file(fs::path(config.root) / "mode", m); }
  // The photo is a small valid PNG, so a failure from run() comes from a later stage than the
  // photo checks.
  Result<Json> run(const std::string& id = "job-1") {
    return run_teaching_job(options, id, data_url("png", png_bytes(8, 6)));
  }
  fs::path job(const std::string& id = "job-1") { return options.roaming / "teaching-local" / id; }
};

TEST_F(Jobs, StatusAndConfigurationChecks) {
  auto status = teaching_status(options.roaming);
  // Comparing the dumped text covers the whole object, so an unexpected extra key would fail too.
  EXPECT_EQ(status.dump(), JsonMap({{"config", {{"python", config.python}, {"root", config.root},
                                                {"weights", config.weights}}},
                                    {"configured", true},
                                    {"message", kTeachingReadyMessage}})
                               .dump());
  EXPECT_EQ(test::read_file(options.roaming / kTeachingConfigFile), config.to_json().dump());

  EXPECT_EQ(teaching_status(dir / "elsewhere").dump(),
            JsonMap({{"configured", false},
                     {"message", "Configure the existing local 3D runtime in Rudadozi DI settings first"}})
                .dump());
  // Valid JSON with the right number of entries, but they are numbers where strings are needed.
  test::write_file(options.roaming / kTeachingConfigFile, "[1,2,3]");
  EXPECT_EQ(teaching_status(options.roaming)["message"], "Local 3D configuration is invalid");

  const std::string tail = ". Install the official runtime separately; no download was started.";
  // Each row breaks one requirement, and both the check and the save must report it with the same
  // text. The last row deletes a file from the fixture's folder instead of editing the
  // configuration copy, so its effect stays for whatever follows it.
  struct Case {
    std::function<void(TeachingConfig&)> change;
    std::string want;
  } cases[] = {
      {[](TeachingConfig& c) { c.python = "fake_triposr.py"; }, "Choose the installed TripoSR Python executable"},
      {[&](TeachingConfig& c) { c.python = dir.path().string(); }, "Choose the installed TripoSR Python executable"},
      {[&](TeachingConfig& c) { c.root = dir.path().string(); }, "Missing TripoSR code" + tail},
      {[&](TeachingConfig& c) { c.weights = config.root; }, "Missing model configuration" + tail},
      {[&](TeachingConfig&) { fs::remove(dir / "weights" / "model.ckpt"); }, "Missing model weights" + tail},
  };
  // A relative interpreter path is refused even where it would resolve.
  std::error_code ec;
  // The working directory belongs to the whole process, so it is put back after the loop. The loop
  // uses EXPECT, which does not return early and skip that step.
  const auto cwd = fs::current_path();
  fs::current_path(fake_python().parent_path(), ec);
  for (const auto& c : cases) {
    TeachingConfig changed = config;
    c.change(changed);
    EXPECT_EQ(check_teaching_runtime(changed).message(), c.want);
    EXPECT_EQ(save_teaching_config(dir / "other", changed).message(), c.want);
  }
  fs::current_path(cwd, ec);
  // A refused configuration must leave no file behind.
  EXPECT_FALSE(fs::exists(dir / "other" / kTeachingConfigFile));
}

TEST_F(Jobs, ReferenceRefusals) {
  mode("glb");
  // The rows follow the order of the checks: a bad id is reported even though its reference is
  // empty as well. The media type is case-sensitive, so "image/PNG" is refused. The 8,000,004
  // characters are a multiple of four and decode to 6,000,003 bytes, just over 6 MB, while "AAA"
  // is not a multiple of four and fails as base64.
  struct Case {
    std::string id, reference, want;
  } cases[] = {
      {"a_b", "", "Invalid local job ID"},
      {std::string(81, 'a'), "", "Invalid local job ID"},
      {"ok", "no comma here", "Upload a PNG or JPEG reference"},
      {"ok", "data:image/gif;base64,R0lG", "Use a PNG/JPEG photo under 6 MB"},
      {"ok", "data:image/PNG;base64,AAAA", "Use a PNG/JPEG photo under 6 MB"},
      {"ok", "data:image/png;base64," + std::string(8'000'004, 'A'), "Use a PNG/JPEG photo under 6 MB"},
      {"ok", "data:image/png;base64,AAA", "Invalid reference image"},
      {"ok", data_url("png", "GIF89a plain text"), "Invalid photo format"},
      {"ok", data_url("png", png_header_only(8192, 3907)), "Reference image exceeds the supported dimensions"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_teaching_job(options, c.id, c.reference).message(), c.want) << c.want;
  // Every refusal above comes before the first job folder is made.
  EXPECT_FALSE(fs::exists(options.roaming / "teaching-local"));

  // An 80-character id passes its check; a JPEG declared as PNG is accepted.
  auto r = run_teaching_job(options, std::string(80, 'b'), data_url("png", jpeg_bytes(20, 10)));
  ASSERT_TRUE(r) << r.message();
}

TEST_F(Jobs, ValidModelIsHandedBack) {
  mode("glb");
  auto r = run();
  ASSERT_TRUE(r) << r.message();
  const fs::path glb = job() / "model.glb";
  EXPECT_EQ((*r)["outputPath"], glb.string());
  EXPECT_EQ((*r)["name"], "model.glb");
  EXPECT_EQ((*r)["engine"], "TripoSR CUDA");
  EXPECT_EQ((*r)["semanticParts"], false);
  // The returned data must be the very bytes of the model left on disk.
  EXPECT_EQ(*base64_decode((*r)["base64"].get<std::string>()), test::read_file(glb));
  // The photo and the script are removed once the job ends; only the model stays.
  EXPECT_FALSE(fs::exists(job() / "reference.png"));
  EXPECT_FALSE(fs::exists(job() / "generate.py"));

  // The script records how it was called in call.json, which lets the test check the command line
  // from the receiving side. The order of the arguments is part of that check.
  auto call = Json::parse(test::read_file(fs::path(config.root) / "call.json"));
  const std::vector<std::string> argv = {(job() / "generate.py").string(), (job() / "reference.png").string(),
                                         glb.string(), "--triposr", config.root, "--weights", config.weights,
                                         "--offline"};
  EXPECT_EQ(call["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ(call["reference_head"], "89504e470d0a1a0a");  // written again as PNG
  EXPECT_EQ(call["offline"], Json({"1", "1"}));
  std::lock_guard lock(events_mu);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), Json({{"id", "job-1"}, {"message", "Loading model"}}).dump());
  EXPECT_EQ(events[1]["message"], std::string(200, 'x'));
}

TEST_F(Jobs, BadEndings) {
  const std::string noisy_tail = "Traceback: CUDA is unavailable in the local 3D environment.\n";
  struct Case {
    const char* mode;
    std::string want;
  } cases[] = {
      {"short", "Local engine output is not a supported GLB"},
      {"notglb", "Local engine output is not a supported GLB"},
      {"", "Local engine produced no GLB"},
  };
  // The three runs share one job id, so this also shows that the remains of a failed job do not
  // block the next one of the same name.
  for (const auto& c : cases) {
    mode(c.mode);
    EXPECT_EQ(run().message(), c.want) << c.mode;
    // A refused model is deleted, not left where a later reader could take it for a result.
    EXPECT_FALSE(fs::exists(job() / "model.glb")) << c.mode;
    EXPECT_FALSE(fs::exists(job() / "reference.png")) << c.mode;
  }
  mode("noisy");
  const std::string msg = run().message();
  // The prefix is 17 characters long, which is the offset used below. This is an ASSERT because
  // substr() throws when the message is shorter than that.
  ASSERT_EQ(msg.rfind("Local 3D failed: ", 0), 0u) << msg;
  const std::string shown = msg.substr(17);
  // Only the last 1200 characters of the error output are shown. The end is kept because a Python
  // traceback names its cause there.
  EXPECT_EQ(shown.size(), 1200u);
  EXPECT_EQ(shown.substr(shown.size() - noisy_tail.size()), noisy_tail);
}

TEST_F(Jobs, StartAndSandboxFailures) {
  mode("glb");
  // Set before run(), so the fault strikes while the next job is being set up. The photo and the
  // script must be cleaned up even though no interpreter got to use them.
  testing::fail_next_sandbox_step(2);
  EXPECT_EQ(run().message(), "Failed to configure Job Object limits");
  EXPECT_FALSE(fs::exists(job() / "reference.png"));
  EXPECT_FALSE(fs::exists(job() / "generate.py"));
  EXPECT_FALSE(fs::exists(fs::path(config.root) / "call.json"));  // the script never ran

  // An interpreter that exists but cannot be executed.
  const fs::path plain = dir / "python-not-executable";
  test::write_file(plain, "#!/bin/sh\n");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  TeachingConfig changed = config;
  changed.python = plain.string();
  // The configuration check lets a file without execute permission through, so the problem appears
  // only when a job tries to start it.
  ASSERT_TRUE(save_teaching_config(options.roaming, changed));
  EXPECT_EQ(run().message(), "Local Python could not start: Permission denied (os error 13)");
  // Nothing is left admitted after a failure.
  ASSERT_TRUE(save_teaching_config(options.roaming, config));
  // Only one job may run at a time, so a success here proves that both failures gave up their
  // place.
  EXPECT_TRUE(run());
}

TEST_F(Jobs, LongAndUndecodableOutputKeepsDraining) {
  mode("long");
  options.progress_interval = 0ms;  // every line, to see each one
  auto r = run();
  ASSERT_TRUE(r) << r.message();
  std::lock_guard lock(events_mu);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["message"], std::string(200, 'y'));
  // Each of the two undecodable bytes becomes one U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(events[2]["message"], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  // This line shows that reading went on after the long line and the undecodable one.
  EXPECT_EQ(events[3]["message"], "after");
}

TEST_F(Jobs, CancelTimeoutAndOneJobAtATime) {
  mode("grandchild");
  // run() blocks until the job ends, so it needs its own thread. The destructor of a std::async
  // future waits for that thread, so a failed ASSERT below returns only after the job is over.
  auto first = std::async(std::launch::async, [&] { return run("first"); });
  const fs::path pid_file = fs::path(config.root) / "grandchild.pid";
  // Waits up to 20 seconds (1000 x 20 ms) for the script to start its child.
  for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
  // A file can exist before its text is written, and stoi() throws on empty text.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pid_file));
  const int grandchild = std::stoi(test::read_file(pid_file));

  EXPECT_EQ(run("second").message(), "A local 3D job is already running");
  ASSERT_TRUE(cancel_teaching_job("nobody"));  // unknown ids change nothing
  // A timeout is the wanted answer: the first job is still running after the cancel for another
  // id.
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(cancel_teaching_job("first"));
  auto r = first.get();
  EXPECT_EQ(r.message(), "Local 3D cancelled or timed out. The GPU process was stopped.");
  // Signal 0 sends nothing and only asks whether the process exists. An ended process still counts
  // until it is reaped, so it gets up to 5 seconds to disappear.
  for (int i = 0; i < 250 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(grandchild, 0), 0) << "the script's own child outlived the job";
  EXPECT_FALSE(fs::exists(job("first") / "reference.png"));

  // The time limit ends a job the same way; afterwards a new one is admitted.
  mode("sleep");
  options.time_limit = 500ms;
  EXPECT_EQ(run("third").message(), "Local 3D cancelled or timed out. The GPU process was stopped.");
  // A loaded machine can take longer than that short limit to start the
  // script, so the next job gets the usual one back.
  options.time_limit = TeachingJobOptions{}.time_limit;
  mode("glb");
  auto fourth = run("fourth");
  EXPECT_TRUE(fourth) << fourth.message();
}

TEST_F(Jobs, AHelperThatLeavesTheJobEndsWithIt) {
  // The helper leaves the script's session with a cleared environment and
  // keeps the output pipes open; the job still answers when its interpreter
  // ends (or when it is cancelled), and the helper is gone by then.
  struct Case {
    const char* mode;
    bool cancel;
    std::string want;  // empty: the model comes back
  } cases[] = {
      {"escape", false, ""},
      {"escape-wait", true, "Local 3D cancelled or timed out. The GPU process was stopped."},
  };
  const fs::path pid_file = fs::path(config.root) / "escaped.pid";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    // Without this the second round would find the first round's file and watch the wrong process.
    fs::remove(pid_file);
    // Inside this loop the local name hides the fixture's job().
    auto job = std::async(std::launch::async, [&] { return run(); });
    for (int i = 0; i < 1500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(pid_file));
    int helper = 0;
    // The file may be there before its text, so it is read again for up to 2 seconds until a
    // number turns up.
    for (int i = 0; i < 100 && helper == 0; ++i) {
      const std::string text = test::read_file(pid_file);
      if (!text.empty()) helper = std::stoi(text);
      else std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(helper, 0);
    if (c.cancel) ASSERT_TRUE(cancel_teaching_job("job-1"));
    // The bounded wait turns a job stuck on the helper's open pipes into a test failure instead of
    // a hang in get().
    const bool answered = job.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the job waited on its escaped helper";
    if (!answered) ::kill(helper, SIGKILL);  // let the stuck job end
    auto r = job.get();
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.message();
    } else {
      EXPECT_EQ(r.message(), c.want);
    }
    EXPECT_FALSE(test::process_running(helper)) << "the escaped helper outlived its job";
  }
  mode("glb");
  EXPECT_TRUE(run("after"));  // nothing is left admitted
}

TEST_F(Jobs, AnOversizedModelIsRefusedBeforeItIsRead) {
  mode("huge");
  // ru_maxrss is a peak that does not go down, so the difference is growth beyond what the process
  // had already reached. RUSAGE_SELF leaves out the script's own memory.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(run().message(), "Local engine output is not a supported GLB");
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is in KiB: the 512 MiB file must not have been read in.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
  EXPECT_FALSE(fs::exists(job() / "model.glb"));
}

TEST_F(Jobs, AProgressFloodReachesTheViewsAtABoundedRate) {
  mode("flood");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run();
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r) << r.message();
  std::lock_guard lock(events_mu);
  // At least two events, so that front() and back() are different ones.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["message"], "Loading model");
  EXPECT_EQ(events.back()["message"], "last line");  // the last line is never lost
  // One event at once, then at most one per interval.
  const auto bound = 2 + elapsed / kTeachingProgressInterval;
  EXPECT_LE(static_cast<long long>(events.size()), static_cast<long long>(bound)) << events.size() << " events";
}

TEST_F(Jobs, AWaitingProgressLineIsSentWhileTheScriptIsSilent) {
  mode("pause");
  auto job = std::async(std::launch::async, [&] { return run(); });
  // The lock is taken anew for each look, so the callback can add events between two polls.
  auto has_step_2 = [&] {
    std::lock_guard lock(events_mu);
    for (const auto& e : events)
      if (e["message"] == "step 2") return true;
    return false;
  };
  bool seen = false;
  for (int i = 0; i < 500 && !(seen = has_step_2()); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(seen) << "the line that came too soon waited for the script's next one";
  // The job must still be running here; otherwise the line might have been sent only because the
  // script had ended.
  EXPECT_EQ(job.wait_for(0ms), std::future_status::timeout);
  // Lets the script go on, without which get() would not return. The checks above are EXPECTs, so
  // this line is reached even when they fail.
  test::write_file(fs::path(config.root) / "resume", "");
  EXPECT_TRUE(job.get());
}

TEST(TeachingLocal, ErrorTextIsBounded) {
  std::string text;
  bool cut = false;
  // The 2000 lines add up to 22,890 bytes, far beyond the bound, so the text has to be cut on the
  // way.
  for (int i = 0; i < 2000; ++i) {
    const auto before = text.size();
    append_error_line(text, "\xC3\xA9rror " + std::to_string(i));
    // Appending can make the text shorter only by dropping older lines.
    cut = cut || text.size() < before;
    ASSERT_LT(text.size(), 8000u + 16u);
  }
  EXPECT_TRUE(cut);
  // The newest line survives whole: two bytes for the accented letter, nine for "rror 1999" and
  // one for the newline make 12.
  EXPECT_EQ(text.substr(text.size() - 12), "\xC3\xA9rror 1999\n");
  // Characters, not bytes: a cut never splits one.
  EXPECT_EQ(last_characters("a\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(last_characters("ab", 5), "ab");
}

}  // namespace
}  // namespace teaching_local_test
}  // namespace zem::local_ai
