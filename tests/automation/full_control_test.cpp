// The two switches of the companion through the harness: full control (its
// answers, and what it lifts: the workspace guard of the file commands) and
// start at log-on (the XDG autostart entry and the marker of the choice).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace full_control_test {
namespace fs = std::filesystem;
using namespace zem;

namespace {

// Without a window field the harness treats the call as coming from main; a test for another
// window adds the field itself.
Json line(int id, const char* cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// The answers of one session, by id.
std::map<int, Json> session_answers(const fs::path& home, const std::vector<Json>& calls) {
  // All calls are handed to the program as one input and the answers are read after it has ended,
  // so nothing can be checked between two calls. Ids must differ within one session: a repeated id
  // would overwrite the earlier answer and fail the count below.
  std::string input;
  for (const auto& c : calls) input += c.dump() + "\n";
  auto run = test::run_program({test::cli_path().string(), "session"}, test::isolated_env(home), input);
  std::map<int, Json> answers;
  for (const auto& text : test::split_lines(run.out)) {
    // The non-throwing parse gives a discarded value for a line that is not JSON, and the next
    // check skips it.
    Json a = Json::parse(text, nullptr, false);
    if (a.is_object() && a.contains("id")) answers[a["id"].get<int>()] = a;
  }
  EXPECT_EQ(answers.size(), calls.size()) << run.out << run.err;
  return answers;
}

}  // namespace

TEST(FullControl, SwitchesTheFlagAndTheGuardFollows) {
  test::TempDir dir;
  const fs::path inside = dir / "project";
  const fs::path outside = dir / "elsewhere";
  fs::create_directories(inside);
  fs::create_directories(outside);
  const std::string target = (outside / "note.txt").string();

  // The calls form one script, and their order is the test: the workspace is set before the first
  // write, and the same file is then written with the switch off, on and off again. The three
  // contents differ, so the text left in the file tells which write went through. Call 9 passes a
  // string where a boolean belongs, and call 10 checks that the switch did not move.
  const Json calls[] = {
      line(1, "get_full_control_enabled", Json::object()),
      line(2, "set_active_workspace_path", {{"path", inside.string()}}),
      line(3, "write_file", {{"path", target}, {"content", "refused"}}),
      line(4, "set_full_control_enabled", {{"enabled", true}}),
      line(5, "get_full_control_enabled", Json::object()),
      line(6, "write_file", {{"path", target}, {"content", "allowed"}}),
      line(7, "set_full_control_enabled", {{"enabled", false}}),
      line(8, "write_file", {{"path", target}, {"content", "refused again"}}),
      line(9, "set_full_control_enabled", {{"enabled", "yes"}}),
      line(10, "get_full_control_enabled", Json::object()),
      // A companion window's page may not lift the guards.
      [] {
        Json l = line(11, "set_full_control_enabled", {{"enabled", true}});
        l["window"] = "elvy-companion-popup";
        return l;
      }(),
      line(12, "get_full_control_enabled", Json::object()),
  };
  std::string input;
  for (const auto& c : calls) input += c.dump() + "\n";
  auto run = test::run_program({test::cli_path().string(), "session"}, test::isolated_env(dir.path()), input);

  std::map<int, Json> answers;
  for (const auto& text : test::split_lines(run.out)) {
    // Unlike the parse in session_answers, this one throws on a line that is not JSON, so stray
    // output fails the test.
    Json a = Json::parse(text);
    if (a.contains("id")) answers[a["id"].get<int>()] = a;
  }
  // Checked first because operator[] on the map would quietly insert a null for a missing id.
  ASSERT_EQ(answers.size(), 12u) << run.out << run.err;
  auto value = [&](int id) { return answers[id].value("value", Json()); };
  auto error = [&](int id) { return answers[id].value("error", std::string()); };

  EXPECT_EQ(value(1), Json(false));
  // rfind with position 0 can match at the start alone, so this is a starts-with check.
  EXPECT_EQ(error(3).rfind("Blocked ", 0), 0u) << error(3);
  EXPECT_EQ(value(4), Json(true));
  EXPECT_EQ(value(5), Json(true));
  EXPECT_TRUE(answers[6]["ok"].get<bool>()) << answers[6];
  EXPECT_EQ(value(7), Json(false));
  EXPECT_EQ(error(8).rfind("Blocked ", 0), 0u) << error(8);
  EXPECT_EQ(test::read_file(target), "allowed");
  EXPECT_FALSE(answers[9]["ok"].get<bool>());
  EXPECT_NE(error(9).find("enabled"), std::string::npos) << error(9);
  EXPECT_EQ(value(10), Json(false));
  EXPECT_EQ(error(11), "Full control can only be changed in the main Zemora window");
  EXPECT_EQ(value(12), Json(false));
}

TEST(StartAtLogOn, TheSwitchWritesAndRemovesTheAutostartEntryAndRecordsTheChoice) {
  test::TempDir dir;
  // Both sessions below use this home, so the second program sees what the first one left on disk.
  const auto env = test::isolated_env(dir.path());
  const fs::path entry = fs::path(env.at("XDG_CONFIG_HOME")) / "autostart" / "zemora.desktop";
  const fs::path marker = fs::path(env.at("XDG_CONFIG_HOME")) / "com.zemora.desktop" / "companion-autostart-initialized";
  auto answers = session_answers(dir.path(), {
                                                 line(1, "get_background_autostart_enabled", Json::object()),
                                                 line(2, "set_background_autostart_enabled", {{"enabled", true}}),
                                                 line(3, "get_background_autostart_enabled", Json::object()),
                                             });
  EXPECT_EQ(answers[1], Json::parse(R"({"id":1,"ok":true,"value":false})"));
  EXPECT_EQ(answers[2], Json::parse(R"({"id":2,"ok":true,"value":true})"));
  EXPECT_EQ(answers[3], Json::parse(R"({"id":3,"ok":true,"value":true})"));
  const std::string text = test::read_file(entry);
  EXPECT_NE(text.find("Exec=\"" + (test::build_dir() / "zemora").string() + "\" --hidden\n"), std::string::npos) << text;
  EXPECT_EQ(test::read_file(marker), "1");

  // Off: the entry goes, the marker stays (it records that a choice was made).
  answers = session_answers(dir.path(), {
                                            line(1, "set_background_autostart_enabled", {{"enabled", false}}),
                                            line(2, "get_background_autostart_enabled", Json::object()),
                                            line(3, "set_background_autostart_enabled", {{"enabled", "no"}}),
                                        });
  // The value is the new state of the switch, not a sign of success: turning it off answers ok
  // with false.
  EXPECT_EQ(answers[1], Json::parse(R"({"id":1,"ok":true,"value":false})"));
  EXPECT_EQ(answers[2], Json::parse(R"({"id":2,"ok":true,"value":false})"));
  EXPECT_NE(answers[3].value("error", "").find("invalid args `enabled`"), std::string::npos) << answers[3];
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(test::read_file(marker), "1");
}

TEST(StartAtLogOn, AnEntryThatCannotBeWrittenFailsWithTheReasonAndRecordsNoChoice) {
  test::TempDir dir;
  const auto env = test::isolated_env(dir.path());
  fs::create_directories(env.at("XDG_CONFIG_HOME"));
  // A plain file in the folder's place makes the write fail whatever rights the test runs with;
  // taking away permissions would not stop root.
  test::write_file(fs::path(env.at("XDG_CONFIG_HOME")) / "autostart", "a file where the folder belongs");
  auto answers = session_answers(dir.path(), {line(1, "set_background_autostart_enabled", {{"enabled", true}})});
  // The default is true, so an answer without an ok field fails this check too.
  EXPECT_FALSE(answers[1].value("ok", true)) << answers[1];
  EXPECT_NE(answers[1].value("error", "").find("autostart"), std::string::npos) << answers[1];
  EXPECT_FALSE(fs::exists(fs::path(env.at("XDG_CONFIG_HOME")) / "com.zemora.desktop" / "companion-autostart-initialized"));
}
}  // namespace full_control_test
