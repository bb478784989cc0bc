// The harness session under hostile input: ids come back byte for byte,
// and an overlong line is refused without growing the harness's memory.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/hostile_session.hpp"

namespace zem::test {
namespace cli_session_limits_test {
namespace {

using namespace std::chrono_literals;

ProcessOutput session(const std::string& input, const std::map<std::string, std::string>& extra = {}) {
  static TempDir dir;
  auto env = isolated_env(dir.path());
  for (const auto& [k, v] : extra) env[k] = v;
  return run_program({cli_path().string(), "session"}, env, input);
}

TEST(CliSession, IdsAreEchoedExactlyAsSent) {
  const char* ids[] = {
      "12345678901234567890123",
      "18446744073709551616",
      "-9223372036854775809",
      "1.10",
      "1E+2",
      "0.1000000000000000055511151231257827",
      "\"caf\\u00e9\"",
      "[1, 2.50, {\"k\": 1E2}]",
      "null",
      "true",
  };
  std::string input;
  for (const char* id : ids) input += std::string("{\"id\":") + id + ",\"cmd\":\"get_home_dir\"}\n";
  // Repeated keys: the last one counts, as for every other member.
  input += "{\"id\":1,\"cmd\":\"get_home_dir\",\"id\":99999999999999999999}\n";
  input += "{\"\\u0069d\":3.0,\"cmd\":\"nope\"}\n";
  auto out = session(input);
  auto lines = split_lines(out.out);
  ASSERT_EQ(lines.size(), std::size(ids) + 2) << out.out;
  // Answers come in the order they are ready, so each is looked for.
  auto answered = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  for (const char* id : ids) EXPECT_EQ(answered(std::string("{\"id\":") + id + ",\"ok\":true,"), 1) << id;
  EXPECT_EQ(answered("{\"id\":99999999999999999999,\"ok\":true,"), 1);
  EXPECT_EQ(answered("{\"id\":3.0,\"ok\":false,\"error\":\"Command nope not found\"}"), 1);
}

TEST(CliSession, LinesLongerThanTheCapAreRefusedAndTheSessionGoesOn) {
  const std::string cap = "1000";
  std::string input = "{\"id\":1,\"cmd\":\"get_home_dir\"}\n";
  input += "{\"id\":2,\"cmd\":\"get_home_dir\",\"args\":{\"pad\":\"" + std::string(5000, 'x') + "\"}}\n";
  input += std::string(3 << 20, 'y') + "\n";  // megabytes without a line end for a long stretch
  input += "{\"id\":3,\"cmd\":\"get_home_dir\",\"args\":{\"pad\":\"" + std::string(900, 'x') + "\"}}\n";
  auto out = session(input, {{"ZEMORA_SESSION_MAX_LINE_BYTES", cap}});
  auto lines = split_lines(out.out);
  ASSERT_EQ(lines.size(), 4u) << out.out.substr(0, 500);
  const std::string refused =
      "{\"id\":null,\"ok\":false,\"error\":\"invalid request line: longer than 1000 bytes; it was not run\"}";
  auto answered = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  EXPECT_EQ(answered(refused), 2);
  EXPECT_EQ(answered("{\"id\":1,\"ok\":true"), 1);
  EXPECT_EQ(answered("{\"id\":3,\"ok\":true"), 1);
}

// A line of `bytes` bytes (without its end) asking for the home folder.
std::string padded_line(int id, std::size_t bytes) {
  std::string head = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"get_home_dir\",\"args\":{\"pad\":\"";
  const std::string tail = "\"}}";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

// Lines longer than a read of the input are read whole, also exactly at the
// cap, and the lines after them (read along with their end) still count;
// the same from a pipe and from a file.
TEST(CliSession, LinesLongerThanAReadAreReadWholeUpToTheCap) {
  const std::size_t cap = 300000;
  std::string input = padded_line(1, cap) + "\n" + padded_line(2, cap + 1) + "\n" +
                      "{\"id\":3,\"cmd\":\"get_home_dir\"}\n" + padded_line(4, 150000) + "\r\n" +
                      padded_line(5, cap - 1) + "\n{\"id\":6,\"cmd\":\"get_home_dir\"}";
  TempDir dir;
  const auto file = dir.path() / "input.jsonl";
  write_file(file, input);
  auto env = isolated_env(dir.path());
  env["ZEMORA_SESSION_MAX_LINE_BYTES"] = std::to_string(cap);
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from a file" : "from a pipe");
    auto out = from_file ? run_program({"/bin/bash", "-c", "exec \"$0\" session < \"$1\"", cli_path().string(),
                                        file.string()},
                                       env, "")
                         : run_program({cli_path().string(), "session"}, env, input);
    auto lines = split_lines(out.out);
    ASSERT_EQ(lines.size(), 6u) << out.out.substr(0, 300);
    auto answered = [&](const std::string& start) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    for (int id : {1, 3, 4, 5, 6}) EXPECT_EQ(answered("{\"id\":" + std::to_string(id) + ",\"ok\":true"), 1) << id;
    EXPECT_EQ(answered("{\"id\":null,\"ok\":false,\"error\":\"invalid request line: longer than 300000 bytes"), 1);
  }
}

// A file's whole text through a session comes out byte for byte: escapes,
// text other than ASCII, surrogate pairs, and a call on the same read after it.
TEST(CliSession, ALargeWriteFileKeepsEveryByte) {
  TempDir dir;
  std::string text;
  while (text.size() < (6u << 20))
    text += "\tline \"quoted\" C:\\dir\\file caf\xc3\xa9 \xf0\x9f\x98\x80 \x01\x1f end\r\n";
  const auto target = dir.path() / "work" / "big.txt";
  std::filesystem::create_directories(target.parent_path());
  std::string input = to_json_text(request(1, "set_active_workspace_path", {{"path", target.parent_path().string()}})) +
                      "\n" + to_json_text(request(2, "write_file", {{"path", target.string()}, {"content", text}})) +
                      "\n" + to_json_text(request(3, "read_file", {{"path", target.string()}})) + "\n";
  auto out = run_program({cli_path().string(), "session"}, isolated_env(dir.path()), input);
  auto lines = split_lines(out.out);
  ASSERT_EQ(lines.size(), 3u) << out.out.substr(0, 300);
  EXPECT_EQ(read_file(target), text);
  for (const auto& line : lines) {
    auto answer = parse_json(line);
    ASSERT_TRUE(answer && answer->is_object()) << line.substr(0, 200);
    EXPECT_EQ((*answer)["ok"], true) << line.substr(0, 200);
    if ((*answer)["id"] == 3) EXPECT_EQ((*answer)["value"], text);
  }
}

// The line is fed by a shell so the test itself holds none of it.
std::vector<std::string> after_a_long_line(std::size_t bytes) {
  return {"/bin/bash", "-c",
          "{ head -c " + std::to_string(bytes) + " /dev/zero; echo; cat; } | exec \"$0\" \"$@\""};
}

// A line far over the cap costs no memory: it is read and dropped.
TEST(CliSession, AnOverlongLineIsDroppedInBoundedMemory) {
  TempDir dir;
  auto run = run_session({}, dir.path(), {{"ZEMORA_SESSION_MAX_LINE_BYTES", "4096"}}, 60s,
                         after_a_long_line(300u << 20));
  ASSERT_FALSE(run.killed);
  EXPECT_EQ(run.error(nullptr), "invalid request line: longer than 4096 bytes; it was not run");
  EXPECT_TRUE(run.still_answers()) << run.raw.out.substr(0, 300);
  EXPECT_LT(run.peak_rss_kb, 150 * 1024) << "KiB";
}

// Without a setting the cap is the documented 256 MiB.
TEST(CliSession, TheDefaultCapIs256MiB) {
  TempDir dir;
  auto run = run_session({}, dir.path(), {}, 60s, after_a_long_line((256u << 20) + 1));
  ASSERT_FALSE(run.killed);
  EXPECT_EQ(run.error(nullptr), "invalid request line: longer than 268435456 bytes; it was not run");
  EXPECT_TRUE(run.still_answers());
  EXPECT_LT(run.peak_rss_kb, 420 * 1024) << "KiB";
}

}  // namespace
}  // namespace cli_session_limits_test
}  // namespace zem::test
