// Volume, mute and brightness through the harness: the sound server's own
// tool reads back what the commands set, and a sysfs backlight tree in the
// test's folder stands in for the display.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation/cli_session.hpp"
#include "automation/session_services.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"

namespace system_controls_test {
namespace fs = std::filesystem;
using namespace zem;

namespace {

// dir_ holds everything a test writes, and env_ is what session() hands to the harness. A test
// that needs another variable has to change env_ before it calls session().
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    env_["ZEMORA_BACKLIGHT_ROOT"] = (dir_ / "backlight").string();
    fs::create_directories(dir_ / "backlight");
  }

  // Runs the calls one after the other in one harness session.
  std::vector<Json> session(const std::vector<std::pair<std::string, Json>>& calls,
                            const test::SessionServices* services = nullptr) {
    // A copy, so the variables of one call's services do not stay in env_ for the next session.
    // Where both define a name, the services' value wins.
    auto env = env_;
    if (services)
      for (const auto& [k, v] : services->env()) env[k] = v;
    test::CliSession cli(env);
    std::vector<Json> answers;
    for (const auto& [cmd, args] : calls) {
      answers.push_back(cli.call(cmd, args));
      // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
      // one to return. The answer is stored either way, so answers[i] belongs to calls[i].
      EXPECT_TRUE(answers.back().is_object()) << "no answer to " << cmd;
    }
    return answers;
  }

  // Writes both strings exactly as given, with or without a line end, so that tests can also feed
  // malformed contents.
  void make_backlight(const std::string& name, const std::string& brightness, const std::string& max) {
    const fs::path device = dir_ / "backlight" / name;
    fs::create_directories(device);
    test::write_file(device / "brightness", brightness);
    test::write_file(device / "max_brightness", max);
  }

  std::string pactl(const test::SessionServices& services, std::vector<std::string> args) {
    args.insert(args.begin(), test::program_path("pactl"));
    auto out = services.run(args, env_);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
};

// The fallback makes a command that should have failed but did not show up as "(succeeded)" in the
// comparison.
std::string error_of(const Json& answer) { return answer.value("error", std::string("(succeeded)")); }

TEST_F(Controls, VolumeAndMuteGoToTheDefaultOutput) {
  test::SessionServices services(dir_.path());
  ASSERT_TRUE(services.start_sound_server());

  // The mute comes last, after the read that checks the volume. It takes a number like the other
  // controls: 0.1 switches it on here, and 0 switches it off further down.
  auto a = session({{"companion_controls_get", Json::object()},
                    {"companion_control_set", {{"control", "volume"}, {"value", 37.5}}},
                    {"companion_controls_get", Json::object()},
                    {"companion_control_set", {{"control", "mute"}, {"value", 0.1}}}},
                   &services);
  EXPECT_EQ(a[0]["value"]["volume"], Json(100.0)) << a[0];
  EXPECT_EQ(a[0]["value"]["muted"], Json(false));
  EXPECT_EQ(a[0]["value"]["audioError"], Json());
  EXPECT_TRUE(a[1]["ok"].get<bool>()) << a[1];
  // 37.5 % is the level 0.375, which the record rounds up.
  EXPECT_EQ(a[2]["value"]["volume"], Json(38.0)) << a[2];
  // Json numbers compare equal as 38 and 38.0, so the text is checked as well: with the key
  // present, both searches give the same position only if 38.0 directly follows it.
  EXPECT_EQ(a[2]["value"].dump().find("\"volume\":38.0"), a[2]["value"].dump().find("\"volume\""));
  // PulseAudio's full level is 65536, and 0.375 * 65536 = 24576. The server therefore got the
  // exact 37.5 % and not the rounded 38 %, which would be about 24904.
  EXPECT_NE(pactl(services, {"get-sink-volume", "@DEFAULT_SINK@"}).find("24576 /"), std::string::npos);
  EXPECT_NE(pactl(services, {"get-sink-mute", "@DEFAULT_SINK@"}).find("yes"), std::string::npos);

  // Levels set by another program are read as the user sees them.
  pactl(services, {"set-sink-volume", "@DEFAULT_SINK@", "24510"});  // 0.37399...
  // A new harness session finds the first one's mute still on, because that state lives in the
  // sound server. 24510 / 65536 is 37.399 %, which rounds down to 37.
  a = session({{"companion_controls_get", Json::object()},
               {"companion_control_set", {{"control", "mute"}, {"value", 0}}},
               {"companion_control_set", {{"control", "volume"}, {"value", 0}}}},
              &services);
  EXPECT_EQ(a[0]["value"]["volume"], Json(37.0)) << a[0];
  EXPECT_EQ(a[0]["value"]["muted"], Json(true));
  EXPECT_NE(pactl(services, {"get-sink-mute", "@DEFAULT_SINK@"}).find("no"), std::string::npos);
  // The leading space keeps a longer number that ends in 0, such as "24510 /", from matching.
  EXPECT_NE(pactl(services, {"get-sink-volume", "@DEFAULT_SINK@"}).find(" 0 /"), std::string::npos);
}

TEST_F(Controls, WithoutASoundServerTheRecordSaysWhy) {
  env_["PULSE_SERVER"] = "unix:" + (dir_ / "no-such-server").string();
  // 40 of 80 is 50 %, which has to come through although the audio half of the record fails.
  make_backlight("panel", "40\n", "80\n");
  auto a = session({{"companion_controls_get", Json::object()},
                    {"companion_control_set", {{"control", "volume"}, {"value", 50}}},
                    {"companion_control_set", {{"control", "mute"}, {"value", 100}}}});
  const Json& record = a[0]["value"];
  EXPECT_EQ(record["volume"], Json());
  EXPECT_EQ(record["muted"], Json());
  // ASSERT, because reading a null as a string in the next line would throw.
  ASSERT_TRUE(record["audioError"].is_string()) << record;
  EXPECT_NE(record["audioError"].get<std::string>().find("Connection refused"), std::string::npos) << record;
  EXPECT_EQ(record["brightness"], Json(50));
  EXPECT_EQ(record["brightnessError"], Json());
  EXPECT_NE(error_of(a[1]).find("Connection refused"), std::string::npos) << a[1];
  EXPECT_NE(error_of(a[2]).find("Connection refused"), std::string::npos) << a[2];
}

TEST_F(Controls, BrightnessReadsTheBacklightAsAPercentOfItsMaximum) {
  // In each row exactly one of value and error is null. 375 of 1000 is 37.5 % and rounds up to 38,
  // while 374 gives 37. Blanks and a line end around the number are accepted; a minus sign, a
  // trailing letter, an empty file or a maximum of 0 gives the error and no value.
  struct Case {
    const char* brightness;
    const char* max;
    Json value;
    Json error;
  } cases[] = {
      {"375\n", "1000\n", 38, nullptr},
      {"374\n", "1000\n", 37, nullptr},
      {"  73 \n", "100", 73, nullptr},
      {"255", "255", 100, nullptr},
      {"0", "7", 0, nullptr},
      {"-5\n", "100", nullptr, "Display did not return brightness"},
      {"300x", "1000", nullptr, "Display did not return brightness"},
      {"", "100", nullptr, "Display did not return brightness"},
      {"10", "0", nullptr, "Display did not return brightness"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.brightness) + " of " + c.max);
    fs::remove_all(dir_ / "backlight");
    make_backlight("intel_backlight", c.brightness, c.max);
    auto a = session({{"companion_controls_get", Json::object()}});
    EXPECT_EQ(a[0]["value"]["brightness"], c.value) << a[0];
    EXPECT_EQ(a[0]["value"]["brightnessError"], c.error) << a[0];
  }
}

TEST_F(Controls, BrightnessSetsTheNearestRawValueAndReadsItBack) {
  // The percentage is rounded to a whole number first and scaled afterwards. 49.5 becomes 50 and
  // so 500 of 1000, where direct scaling would give 495; 33.3 becomes 33, and 33 % of 7 is 2.31,
  // so 2 is written.
  struct Case {
    double value;
    const char* max;
    const char* written;
  } cases[] = {
      {49.5, "1000", "500\n"},  // 49.5 asks for 50 %
      {50, "255", "128\n"},     // 127.5 raw rounds up
      {0, "937", "0\n"},
      {100, "937", "937\n"},
      {33.3, "7", "2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove_all(dir_ / "backlight");
    // The starting "1" equals none of the expected texts, so a row cannot pass without a write.
    make_backlight("acpi_video0", "1", c.max);
    auto a = session({{"companion_control_set", {{"control", "brightness"}, {"value", c.value}}}});
    EXPECT_TRUE(a[0]["ok"].get<bool>()) << a[0];
    EXPECT_EQ(test::read_file(dir_ / "backlight/acpi_video0/brightness"), c.written);
  }
}

TEST_F(Controls, RefusalsComeBeforeAnythingIsTouched) {
  make_backlight("panel", "40", "80");
  // The rows also fix the order of the checks: "nonsense" with 101 gets the range message, so the
  // value is checked before the name. Names are case-sensitive, and a number sent as a string is
  // refused for its type.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"control", "brightness"}, {"value", -1}}, "Control value must be between 0 and 100"},
      {{{"control", "brightness"}, {"value", 100.5}}, "Control value must be between 0 and 100"},
      {{{"control", "nonsense"}, {"value", 101}}, "Control value must be between 0 and 100"},
      {{{"control", "Volume"}, {"value", 50}}, "Unsupported Windows control"},
      {{{"control", "Brightness"}, {"value", 50}}, "Unsupported Windows control"},
      {{{"control", "brightness"}, {"value", "50"}},
       "invalid args `value` for command `companion_control_set`: invalid type: string \"50\", expected f64"},
      {{{"value", 50}}, "invalid args `control` for command `companion_control_set`: command companion_control_set missing required key control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto a = session({{"companion_control_set", c.args}});
    EXPECT_EQ(error_of(a[0]), c.error);
    EXPECT_EQ(test::read_file(dir_ / "backlight/panel/brightness"), "40");
  }
}

TEST_F(Controls, NoBacklightDeviceMeansBrightnessIsNotSupported) {
  // Such a folder does not count as a device, so the error differs from the one for a device whose
  // contents cannot be read as numbers.
  fs::create_directories(dir_ / "backlight/not-a-device");  // no max_brightness
  auto a = session({{"companion_controls_get", Json::object()},
                    {"companion_control_set", {{"control", "brightness"}, {"value", 20}}}});
  EXPECT_EQ(a[0]["value"]["brightness"], Json());
  EXPECT_EQ(a[0]["value"]["brightnessError"], Json("Brightness is not supported by this display"));
  EXPECT_EQ(error_of(a[1]), "Brightness is not supported by this display");
}

}  // namespace

namespace {

// The immutable attribute stands in for a backlight this user may not write
// (the tests run as root, for whom permission bits do not count).
class Immutable {
 public:
  explicit Immutable(fs::path file) : file_(std::move(file)) {
    ok_ = test::run_program({test::program_path("chattr"), "+i", file_.string()}, test::isolated_env(file_.parent_path()))
              .exit_code == 0;
  }
  // An immutable file cannot be deleted and would keep the test's folder from being removed, so
  // the attribute has to go again. Nothing is undone if it was never set.
  ~Immutable() {
    if (ok_) test::run_program({test::program_path("chattr"), "-i", file_.string()}, test::isolated_env(file_.parent_path()));
  }
  bool ok() const { return ok_; }

 private:
  fs::path file_;
  bool ok_ = false;
};

class BacklightThroughLogind : public test::BusTest {};

TEST_F(BacklightThroughLogind, AnUnwritableBacklightIsSetThroughTheSessionManager) {
  ASSERT_TRUE(services_.start_system_bus());
  for (const auto& [k, v] : services_.env()) env_[k] = v;
  const fs::path device = dir_ / "backlight/panel";
  fs::create_directories(device);
  test::write_file(device / "brightness", "100\n");
  test::write_file(device / "max_brightness", "1000\n");
  env_["ZEMORA_BACKLIGHT_ROOT"] = (dir_ / "backlight").string();
  // Only after the files are written, since not even root can write to an immutable file. As a
  // local it is unlocked before the fixture's folder goes away.
  Immutable locked(device / "brightness");
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot make a file immutable";

  const fs::path log = dir_ / "logind-calls";
  auto logind = start_helper({"/usr/bin/python3", (test::test_source_dir() / "automation/fake_logind.py").string(),
                              log.string(), "allow"},
                             "ready");
  {
    test::CliSession cli(env_);
    Json a = cli.call("companion_control_set", {{"control", "brightness"}, {"value", 49.5}});
    EXPECT_TRUE(a.value("ok", false)) << a;
    // 49.5 is rounded to 50 %, which is 500 of 1000. The request carries the device folder's name
    // and the raw value.
    EXPECT_EQ(test::read_file(log), "backlight panel 500\n");
  }
  stop_helper(logind);
  start_helper({"/usr/bin/python3", (test::test_source_dir() / "automation/fake_logind.py").string(), log.string(),
                "deny"},
               "ready");
  test::CliSession cli(env_);
  Json a = cli.call("companion_control_set", {{"control", "brightness"}, {"value", 20}});
  EXPECT_NE(a.value("error", "").find("Not in active session"), std::string::npos) << a;
  // The refused request was made as well, with 20 % of 1000 = 200, and its refusal is what the
  // command reports.
  EXPECT_EQ(test::read_file(log), "backlight panel 500\nbacklight panel 200\n");
}

}  // namespace
}  // namespace system_controls_test
