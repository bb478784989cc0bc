/*
 * Checks how FFmpeg is located, recognised, run and cancelled, mostly with small bash scripts in
 * its place so that exit codes, error output and timing are known beforehand. The runner tests
 * hand run_ffmpeg a program, its arguments, a state object and one render id. The state lists the
 * process while it runs and keeps cancel marks separately. A cancel can therefore come before,
 * during or without a run, and its mark stays until it is taken. The other tests cover the form of
 * ids, path rules, number text and the done event.
 */
#include "media/creator_ffmpeg.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/child_process.hpp"
#include "media/media_fixture.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem {
namespace ffmpeg_runner_test {
using namespace zem::media;
using namespace zem::toolenv;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Writes a bash script and makes it executable for its owner. The permissions come last because
// the file has to exist before they can be set.
fs::path script(const fs::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/bash\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

// Accepted ids have hex digits of either case in groups of 8-4-4-4-12. The bad ones miss that by
// one thing each, such as no hyphens, braces, a letter g, one digit too few or too many, or an
// underscore for a hyphen. The id becomes part of a folder name, so a path must not pass.
TEST(RenderId, UuidFormOnly) {
  const char* good[] = {"0123abcd-4567-89ef-ABCD-0123456789ab", "00000000-0000-0000-0000-000000000000"};
  const char* bad[] = {"0123abcd456789efABCD0123456789ab",        "{0123abcd-4567-89ef-ABCD-0123456789ab}",
                       "0123abcg-4567-89ef-ABCD-0123456789ab",    "0123abcd-4567-89ef-ABCD-0123456789a",
                       "0123abcd-4567-89ef-ABCD-0123456789abc",   "0123abcd-4567-89ef-ABCD_0123456789ab",
                       "../../../../../../../../../../../../x/", ""};
  for (const char* id : good) EXPECT_TRUE(check_render_id(id).ok()) << id;
  for (const char* id : bad) {
    auto st = check_render_id(id);
    ASSERT_FALSE(st.ok()) << id;
    EXPECT_EQ(st.message(), "Invalid render identifier.");
  }
}

// Letter case does not matter, .exe is optional and a hyphen needs something after it. That suffix
// need not be a number, as the detection test below gets by with names like ffmpeg-err.
TEST(FfmpegPath, CustomPathsAndNames) {
  struct Name {
    const char* name;
    bool ok;
  } names[] = {{"ffmpeg", true},      {"FFMPEG.EXE", true}, {"ffmpeg-7.1.exe", true}, {"ffmpeg-7.1", true},
               {"ffmpeg-", false},    {"ffprobe", false},   {"ffmpeg.sh", false},     {"myffmpeg", false}};
  for (const auto& n : names) EXPECT_EQ(is_accepted_ffmpeg_name(n.name), n.ok) << n.name;

  TempDir dir;
  script(dir / "FFMPEG.EXE", "echo hi\n");
  script(dir / "ffprobe.exe", "echo hi\n");
  // This folder has an accepted name, so only the check for a real file can refuse it.
  fs::create_directories(dir / "folder" / "ffmpeg");
  // Blanks around a chosen path are trimmed before the check.
  auto accepted = resolve_ffmpeg_path("  " + (dir / "FFMPEG.EXE").string() + " ");
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(*accepted, (dir / "FFMPEG.EXE").string());

  // Each entry fails for its own reason: not absolute, not there, a folder, and a wrong name. They
  // share one message.
  const std::string refused[] = {"ffmpeg.exe", (dir / "missing" / "ffmpeg").string(),
                                 (dir / "folder" / "ffmpeg").string(), (dir / "ffprobe.exe").string()};
  for (const auto& path : refused) {
    auto r = resolve_ffmpeg_path(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.message(), "Choose an existing absolute path to the FFmpeg executable.");
  }
  // A path of blanks counts as no choice and falls back to the usual search.
  auto located = resolve_ffmpeg_path(std::string("   "));
  ASSERT_TRUE(located.ok());
  EXPECT_EQ(*located, find_executable("ffmpeg"));
}

TEST(FfmpegDetect, VersionLineDecides) {
  TempDir dir;
  auto fake = script(dir / "ffmpeg", "echo 'ffmpeg version 9.9-test Copyright'\necho 'built for tests'\n");
  auto other = script(dir / "ffmpeg-other", "echo 'something else entirely'\n");
  // The version line counts on the error stream as well, and in other capitals.
  auto quiet_err = script(dir / "ffmpeg-err", "echo 'FFmpeg Version 1' >&2\n");

  auto found = detect_ffmpeg(fake.string());
  ASSERT_TRUE(found.ok()) << found.message();
  // Inside the raw string, \n is the two-character JSON escape between the two lines of output.
  // The final line end of the output is gone.
  EXPECT_EQ(to_json_text(*found), R"({"installed":true,"path":")" + fake.string() +
                                      R"(","version":"ffmpeg version 9.9-test Copyright\nbuilt for tests"})");
  auto from_stderr = detect_ffmpeg(quiet_err.string());
  ASSERT_TRUE(from_stderr.ok());
  EXPECT_EQ((*from_stderr)["version"], "FFmpeg Version 1");

  // This script exits with 0 and has an accepted name, so its output alone causes the refusal.
  auto refused = detect_ffmpeg(other.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "The selected executable did not report a valid FFmpeg version.");

  // Without a chosen path, a real ffmpeg has to be installed on the machine for this part to pass.
  auto real = detect_ffmpeg(std::nullopt);
  ASSERT_TRUE(real.ok()) << real.message();
  EXPECT_TRUE((*real)["installed"].get<bool>());
  EXPECT_TRUE((*real)["version"].get<std::string>().starts_with("ffmpeg version"));
}

// The text must read back as the same double with as few digits as possible: 0.35 stays short,
// while 0.1 + 0.2 needs 17 digits. Very small and very large values are written out in full, and
// negative zero loses its sign.
TEST(FfmpegNumber, ShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{5, "5"},     {2.5, "2.5"},         {0.35, "0.35"}, {1, "1"},
               {0.5, "0.5"}, {164.81, "164.81"},   {1e-7, "0.0000001"},
               {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_number(c.value), c.text) << c.text;
}

// The state and folder are new for each test, so the fixed id meets no old marks or processes.
class RunnerTest : public ::testing::Test {
 protected:
  FfmpegState state_;
  TempDir dir_;
  const std::string id_ = test::kRenderId;
};

TEST_F(RunnerTest, FailureGivesTheLastSixtyLines) {
  auto fake = script(dir_ / "ffmpeg", "for i in $(seq 1 100); do echo \"line $i\" >&2; done\nexit 3\n");
  auto st = run_ffmpeg(fake.string(), {"-y"}, state_, id_);
  ASSERT_FALSE(st.ok());
  std::string expected;
  // Of 100 printed lines, numbers 41 to 100 are the last sixty. They are joined by line ends with
  // none after the last.
  for (int i = 41; i <= 100; ++i) expected += (i > 41 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(st.message(), expected);
  // A failed run must also take its process off the list, or a later cancel would find a stale
  // entry.
  EXPECT_EQ(state_.renders.size(), 0u);

  // Output on the error stream is no failure by itself; the exit code decides.
  auto ok = script(dir_ / "ffmpeg-ok", "echo noise >&2\nexit 0\n");
  EXPECT_TRUE(run_ffmpeg(ok.string(), {}, state_, id_).ok());
}

// A carriage return ends a line just as a line feed does, and the last line counts without either.
// The byte 0xff is not valid UTF-8 and becomes the replacement character. printf reads at most two
// hex digits after \x, so "bad" stays as text.
TEST_F(RunnerTest, ProgressRedrawsAndInvalidBytesAreLines) {
  auto fake = script(dir_ / "ffmpeg", "printf 'frame=1\\rframe=2\\r\\xffbad\\nlast' >&2\nexit 1\n");
  auto st = run_ffmpeg(fake.string(), {}, state_, id_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "frame=1\nframe=2\n\uFFFDbad\nlast");
}

// The script prints each argument in brackets and exits with 1, so that the list comes back as the
// error message. An empty argument has to survive as [], and "a b" must not be split.
TEST_F(RunnerTest, ArgumentsArriveOneEach) {
  auto fake = script(dir_ / "ffmpeg", "for a in \"$@\"; do echo \"[$a]\" >&2; done\nexit 1\n");
  auto st = run_ffmpeg(fake.string(), {"a b", "", "it's", "-x"}, state_, id_);
  EXPECT_EQ(st.message(), "[a b]\n[]\n[it's]\n[-x]");
}

TEST_F(RunnerTest, StartAndSandboxFailures) {
  auto missing = run_ffmpeg((dir_ / "nope" / "ffmpeg").string(), {}, state_, id_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Failed to start ffmpeg: No such file or directory (os error 2)");

  auto fake = script(dir_ / "ffmpeg", "exit 0\n");
  // The script itself would succeed, so the failure can only come from the sandbox step made to
  // fail here.
  zem::testing::fail_next_sandbox_step(1);
  auto sandbox = run_ffmpeg(fake.string(), {}, state_, id_);
  ASSERT_FALSE(sandbox.ok());
  EXPECT_EQ(sandbox.message(), "Failed to sandbox ffmpeg: Failed to create Job Object");
  EXPECT_EQ(state_.renders.size(), 0u);
}

TEST_F(RunnerTest, MarkedRenderIsKilledAtOnce) {
  auto fake = script(dir_ / "ffmpeg", "sleep 30\n");
  // The mark is set before the run starts, so the runner has to notice it on its own. Ten seconds
  // is well below the script's sleep of 30, which tells a kill from a normal end.
  state_.mark_cancelled(id_);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_ffmpeg(fake.string(), {}, state_, id_).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(state_.take_cancel_mark(id_)) << "the runner looks at the mark without taking it";
}

TEST_F(RunnerTest, CancelKillsTheWholeTreeAndLeavesAMark) {
  // The grandchild holds the error pipe: only a tree kill ends the run.
  auto fake = script(dir_ / "ffmpeg", "sleep 30 &\nwait\n");
  // The thread writes this and the test reads it only after join, so the two never touch it at
  // once.
  Status result;
  std::thread render([&] { result = run_ffmpeg(fake.string(), {}, state_, id_); });
  // Waits up to 500 * 10 ms, about 5 seconds, for the process to be listed. A cancel sent earlier
  // would only test the mark set before a start, as in the test above.
  for (int i = 0; i < 500 && !state_.renders.pid_of(id_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(state_.renders.pid_of(id_).has_value());
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_render(state_, id_).ok());
  render.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(state_.renders.size(), 0u);
  EXPECT_TRUE(state_.take_cancel_mark(id_));
  // Taking a mark removes it, so the second attempt finds nothing.
  EXPECT_FALSE(state_.take_cancel_mark(id_));
}

// A bad id is refused before anything is stored. A valid id without a render succeeds but still
// leaves its mark, which would stop the next run under that id.
TEST_F(RunnerTest, CancelChecksTheIdAndToleratesIdleRenders) {
  auto bad = cancel_render(state_, "not-a-uuid");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "Invalid render identifier.");
  EXPECT_TRUE(state_.cancelled.empty());
  EXPECT_TRUE(cancel_render(state_, id_).ok());
  EXPECT_TRUE(state_.is_marked(id_));
}

// Comparing the text instead of the parsed object also fixes the order of the fields. The two
// flags differ, so swapping them would be noticed.
TEST(FfmpegDone, PayloadInFieldOrder) {
  auto sink = std::make_shared<test::RecordingSink>();
  TempDir dir;
  auto app = test::media_app(test::folders_under(dir.path()), sink);
  emit_ffmpeg_done(*app, test::kRenderId, false, true);
  auto done = sink->named("creator-ffmpeg-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(to_json_text(done[0]), std::string(R"({"callId":")") + test::kRenderId +
                                       R"(","success":false,"cancelled":true})");
}

}  // namespace
}  // namespace ffmpeg_runner_test
}  // namespace zem
