// Media sessions through the harness, against players on a session bus of
// the test's own: scripted players for the edge cases, and mpv with its
// MPRIS plug-in playing a generated tone.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <thread>

#include "automation/cli_session.hpp"
#include "automation/session_services.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"
#include "toolenv/executable_locator.hpp"

namespace media_sessions_test {
namespace fs = std::filesystem;
using namespace zem;

namespace {

// Runs scripted media players on a private session bus and checks what the program reports about
// them and which controls reach them. A test describes a player as a JSON object of properties,
// starts it, then sends commands through a session of the program and compares the JSON answers.
// Each scripted player is given a file of its own for recording calls, which shows whether a
// control arrived. State changes reach the program over the bus with some delay, so the tests that
// depend on one ask repeatedly for a limited time. The last test does the same with a real mpv, if
// it is installed.
class MediaSessions : public test::BusTest {
 protected:
  // Starts a scripted player and waits until it owns its name.
  void start_player(const std::string& name, const Json& props) {
    // The player gets its bus name, its properties as JSON text and the path of its call record,
    // the same path calls_of() reads.
    start_helper({"/usr/bin/python3", (test::test_source_dir() / "automation/fake_mpris_player.py").string(), name,
                  props.dump(), (dir_ / ("calls-" + name)).string()},
                 "ready");
  }

  void set_status(const std::string& name, const std::string& status) {
    // gdbus returns after the player has replied, which does not mean the program under test has
    // seen the change yet; callers have to wait for that.
    auto out = test::run_program({test::program_path("gdbus"), "call", "--session", "--dest",
                                  "org.mpris.MediaPlayer2." + name, "--object-path", "/org/mpris/MediaPlayer2",
                                  "--method", "org.zemtest.Fake.SetStatus", status},
                                 env_);
    // A failed assertion leaves this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  std::string calls_of(const std::string& name) {
    std::error_code ec;
    // A missing record reads as empty, so a player that was never called and one that wrote no
    // file look the same.
    return fs::exists(dir_ / ("calls-" + name), ec) ? test::read_file(dir_ / ("calls-" + name)) : "";
  }

};

Json full_player(Json overrides = Json::object()) {
  // Times are in microseconds, as MPRIS gives them: a length of 200000000 is reported as 200.0
  // seconds and a position of 50000000 as 50.0.
  Json props = {{"PlaybackStatus", "Paused"},
               {"Identity", "Fake Player"},
               {"DesktopEntry", "org.example.FakePlayer"},
               {"Metadata",
                {{"mpris:trackid", "/org/example/track/1"},
                 {"xesam:title", "Song"},
                 {"xesam:artist", Json::array({"A", "B"})},
                 {"mpris:length", 200000000}}},
               {"Position", 50000000},
               {"CanControl", true},
               {"CanPlay", true},
               {"CanPause", true},
               {"CanGoNext", true},
               {"CanGoPrevious", false}};
  // Overrides replace whole top-level entries. Passing a new "Metadata" drops the default title,
  // artist and length together, which the row without a length relies on.
  props.update(overrides);
  return props;
}

TEST_F(MediaSessions, WithoutPlayersNothingIsAvailable) {
  test::CliSession cli(env_);
  EXPECT_EQ(cli.call("companion_media_playing", Json::object())["value"], Json(false));
  // The whole answer is compared, so without a player no field besides "available" may be present.
  EXPECT_EQ(cli.call("companion_media_get", Json::object())["value"], (Json{{"available", false}}));
  Json action = cli.call("companion_media_action", {{"action", "play"}});
  EXPECT_FALSE(action["ok"].get<bool>());
  // With no session the session failure comes first, even for a bad action.
  EXPECT_EQ(cli.call("companion_media_action", {{"action", "pause"}})["error"], action["error"]);
}

TEST_F(MediaSessions, SnapshotOfAPausedPlayer) {
  start_player("fake", full_player());
  test::CliSession cli(env_);
  Json snap = cli.call("companion_media_get", Json::object())["value"];
  // The artists are joined with a comma, the app id comes from DesktopEntry and artwork is null
  // because the player names none. "previous" is false because CanGoPrevious is.
  const Json expected = {{"available", true}, {"sourceAppId", "org.example.FakePlayer"},
                         {"title", "Song"},   {"artist", "A, B"},
                         {"artwork", nullptr}, {"duration", 200.0},
                         {"position", 50.0},  {"playing", false},
                         {"playPause", true}, {"next", true},
                         {"previous", false}};
  EXPECT_EQ(snap, expected) << snap.dump(2);
  EXPECT_EQ(cli.call("companion_media_playing", Json::object())["value"], Json(false));
}

TEST_F(MediaSessions, TimelineEdges) {
  // The position is kept between 0 and the length: 300 s of a 200 s track becomes 200, and a
  // negative one becomes 0. Without a length both values are 0, even though the player reports 7
  // s.
  struct Case {
    Json overrides;
    Json duration, position;
  } cases[] = {
      {{{"Position", 300000000}}, 200.0, 200.0},  // past the end
      {{{"Position", -5}}, 200.0, 0.0},
      {{{"Metadata", {{"xesam:title", "Live"}}}, {"Position", 7000000}}, 0.0, 0.0},  // no length
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides.dump());
    // Each row has its own bus name and its player is stopped at the end, so the next row's
    // snapshot cannot come from an earlier player.
    const std::string name = "edge" + std::to_string(n++);
    start_player(name, full_player(c.overrides));
    test::CliSession cli(env_);
    Json snap = cli.call("companion_media_get", Json::object())["value"];
    EXPECT_EQ(snap["duration"], c.duration) << snap;
    EXPECT_EQ(snap["position"], c.position) << snap;
    stop_helper(helpers_.back());
  }
}

TEST_F(MediaSessions, CurrentPlayerIsPlayingThenLastChangedThenPaused) {
  // Both players exist before the program starts, so it has seen no change from either and the
  // paused one is chosen over the stopped one.
  start_player("stopped", full_player({{"PlaybackStatus", "Stopped"}, {"DesktopEntry", "stopped"}}));
  start_player("paused", full_player({{"PlaybackStatus", "Paused"}, {"DesktopEntry", "paused"}}));
  test::CliSession cli(env_);
  auto current = [&] { return cli.call("companion_media_get", Json::object())["value"].value("sourceAppId", ""); };
  EXPECT_EQ(current(), "paused");
  // A change seen while the app runs wins over a paused player.
  set_status("stopped", "Stopped");
  // Setting the status to the value it already had still counts as a change. The news arrives on
  // its own time, so up to 50 tries 20 ms apart are allowed; the check after the loop fails if it
  // never came.
  for (int i = 0; i < 50 && current() != "stopped"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(current(), "stopped");
  // A playing player outranks the one that changed last, although that one was current a moment
  // ago.
  start_player("playing", full_player({{"PlaybackStatus", "Playing"}, {"DesktopEntry", "playing"}}));
  EXPECT_EQ(current(), "playing");
  EXPECT_EQ(cli.call("companion_media_playing", Json::object())["value"], Json(true));
}

TEST_F(MediaSessions, ActionsGoToTheCurrentPlayerWithinItsCapabilities) {
  start_player("fake", full_player({{"PlaybackStatus", "Playing"}}));
  start_player("other", full_player({{"PlaybackStatus", "Paused"}}));
  test::CliSession cli(env_);
  // Names are matched exactly, so "PlayPause" is unknown, and so is "pause" even though the player
  // can pause. "previous" is a known action, turned down because the player says it cannot go
  // back.
  struct Case {
    const char* action;
    Json error;  // null: succeeds
  } cases[] = {
      {"play", nullptr},
      {"playPause", nullptr},
      {"next", nullptr},
      {"previous", "The media app rejected this control"},
      {"pause", "Unknown media action"},
      {"PlayPause", "Unknown media action"},
  };
  for (const auto& c : cases) {
    Json a = cli.call("companion_media_action", {{"action", c.action}});
    // A successful answer has no "error", so the default null is what the table expects for it.
    EXPECT_EQ(a.value("error", Json()), c.error) << c.action << ": " << a;
  }
  // Just the three accepted actions were recorded, in order. The refused ones never reached the
  // player, and the paused second player received nothing.
  EXPECT_EQ(calls_of("fake"), "Play\nPlayPause\nNext\n");
  EXPECT_EQ(calls_of("other"), "");
}

TEST_F(MediaSessions, ArtworkOnlyFromLocalImagesAndImageDataUrls) {
  // The length is given because the text contains zero bytes; without it the string would end
  // after the first 8 of its 16 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  test::write_file(dir_ / "cover.png", png);
  test::write_file(dir_ / "cover with space.png", png);
  // One byte over the limit of 1,000,000, while the next file is exactly at it, so the pair fixes
  // where the limit lies.
  test::write_file(dir_ / "big.png", png + std::string(1'000'001 - png.size(), 'x'));
  test::write_file(dir_ / "at-limit.png", png + std::string(1'000'000 - png.size(), 'x'));
  test::write_file(dir_ / "notes.txt", "not an image");
  const std::string png_url = "data:image/png;base64," + base64_encode(png);
  struct Case {
    // File paths are percent-decoded ("%20" finds the name with spaces), and a local image comes
    // back as a data URL. An image data URL passes unchanged, while other data types, remote
    // addresses, missing files and files that are not images give null.
    std::string art;
    Json artwork;
  } cases[] = {
      {"file://" + (dir_ / "cover.png").string(), png_url},
      {"file://" + (dir_ / "cover%20with%20space.png").string(), png_url},
      {"file://" + (dir_ / "big.png").string(), nullptr},
      {"file://" + (dir_ / "notes.txt").string(), nullptr},
      {"file://" + (dir_ / "missing.png").string(), nullptr},
      {"file:///proc/self/environ", nullptr},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {"data:text/html;base64,PHNjcmlwdD4=", nullptr},
      {"https://example.invalid/cover.png", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.art);
    const std::string name = "art" + std::to_string(n++);
    Json props = full_player({{"PlaybackStatus", "Playing"}});
    // Adds one key inside Metadata and keeps the rest; an override would have replaced the whole
    // entry.
    props["Metadata"]["mpris:artUrl"] = c.art;
    start_player(name, props);
    test::CliSession cli(env_);
    EXPECT_EQ(cli.call("companion_media_get", Json::object())["value"]["artwork"], c.artwork);
    stop_helper(helpers_.back());
  }
  // The largest accepted file is read whole.
  Json props = full_player({{"PlaybackStatus", "Playing"}});
  props["Metadata"]["mpris:artUrl"] = "file://" + (dir_ / "at-limit.png").string();
  start_player("limit", props);
  test::CliSession cli(env_);
  Json art = cli.call("companion_media_get", Json::object())["value"]["artwork"];
  ASSERT_TRUE(art.is_string());
  // Base64 turns each started group of 3 bytes into 4 characters: 1,000,000 bytes make 333,334
  // groups and so 1,333,336 characters. A file cut short while reading would give fewer.
  EXPECT_EQ(art.get<std::string>().size(), std::string("data:image/png;base64,").size() + 1'333'336u);
}

// A second of a 440 Hz tone as 16-bit mono WAV.
void write_tone(const fs::path& path) {
  const std::uint32_t rate = 8000, samples = rate;
  std::string wav = "RIFF";
  // WAV numbers are stored lowest byte first, so the bytes are written one by one and do not
  // depend on the machine's own order.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](std::uint16_t v) { wav += static_cast<char>(v & 0xFF); wav += static_cast<char>(v >> 8); };
  // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of header plus 16,000 bytes
  // of samples make 16,036.
  u32(36 + samples * 2);
  wav += "WAVEfmt ";
  // A 16-byte format block: PCM, one channel, 8000 samples and 16,000 bytes a second, 2 bytes per
  // sample frame, 16 bits.
  u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
  wav += "data";
  u32(samples * 2);
  // The peak of 8000 fits well within 16 bits. Going through the signed type first keeps the bit
  // pattern of negative samples when they become unsigned.
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  test::write_file(path, wav);
}

TEST_F(MediaSessions, ARealPlayerIsShownAndControlled) {
  const auto mpv = toolenv::find_executable("mpv");
  if (!mpv) GTEST_SKIP() << "mpv is not installed";
  // The tone lasts one second, so mpv is told to loop it; otherwise playback could end before the
  // checks are done. The null audio output means no sound device is needed.
  write_tone(dir_ / "tone.wav");
  // Its MPRIS plug-in is loaded from the system's mpv scripts folder.
  start_helper({*mpv, "--ao=null", "--vo=null", "--no-video", "--no-terminal", "--loop-file=inf",
                  (dir_ / "tone.wav").string()},
                 "");
  test::CliSession cli(env_);
  Json snap;
  // Allows about five seconds for mpv to start, appear on the bus and open the file. If that is
  // not enough, the checks below fail and print the last snapshot.
  for (int i = 0; i < 100; ++i) {
    snap = cli.call("companion_media_get", Json::object())["value"];
    // The length arrives once the file is open.
    if (snap.value("playing", false) && snap.value("duration", 0.0) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(snap["available"], Json(true)) << snap;
  EXPECT_EQ(snap["playing"], Json(true)) << snap;
  EXPECT_EQ(snap["title"], Json("tone.wav")) << snap;
  EXPECT_NEAR(snap["duration"].get<double>(), 1.0, 0.05);
  EXPECT_EQ(snap["playPause"], Json(true));
  EXPECT_TRUE(cli.call("companion_media_action", {{"action", "playPause"}})["ok"].get<bool>());
  bool paused = false;
  // The answer to the command may come before the player's new state is seen, so the state is
  // asked for until it reads as not playing.
  for (int i = 0; i < 100 && !paused; ++i) {
    paused = cli.call("companion_media_playing", Json::object())["value"] == Json(false);
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(paused);
}

}  // namespace
}  // namespace media_sessions_test
