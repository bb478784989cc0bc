// The engine commands through the command-line harness, on the engines'
// own fixed ports (so this suite runs alone): a stand-in motion engine is
// started, reported, stopped, and none is left once the program ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tries to bind a throwaway socket to the loopback address and takes success as proof that the
// port is free. The socket is closed before returning, so the answer holds only for that moment
// and reserves nothing. If no socket can be made, fd is -1, the bind fails and the port reads as
// taken.
bool port_free(std::uint16_t port) {
  // Connections the engine closed may linger in TIME_WAIT; only a listener
  // counts as taking the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The state letter in /proc/<pid>/stat comes after the command name in parentheses. That name may
// itself contain a ')', so the last one is searched for: in "12 (a) b) S 1" the letter two places
// after it is S. A zombie (Z) counts as ended, and so does text too short to hold a state.
bool alive(int pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Builds one request as a single line, with the newline ending it. Without a window the key is
// left out altogether, which is how requests 3 and 4 come to get different answers.
std::string cmd(int id, const char* name, Json args, const char* window = nullptr) {
  Json j;
  j["id"] = id;
  j["cmd"] = name;
  j["args"] = std::move(args);
  if (window) j["window"] = window;
  return j.dump() + "\n";
}

TEST(EnginePorts, MotionEngineThroughTheHarness) {
  // The ports are the engines' fixed ones, so a port in use makes the test skip rather than fail.
  for (std::uint16_t p : {8010, 7860, 8188})
    if (!port_free(p)) GTEST_SKIP() << "port " << p << " is taken on this machine";
  TempDir dir;
  auto env = isolated_env(dir.path());
  const fs::path local = dir / "home" / ".local" / "share" / "com.zemora.desktop";
  const fs::path motion = dir / "motion";
  write_file(motion / "main.py", "");
  const fs::path fake = test_source_dir() / "local_ai" / "engines" / "fake_engine.py";
  // The settings must lie under the isolated home before the program starts, with the script in
  // the place of the interpreter.
  write_file(local / "zem-motion-engine.json",
             Json({{"pythonPath", fake.string()}, {"workingDirectory", motion.string()}}).dump());

  // The order carries the test: 1 starts the engine that 2 must report as managed, 6 stops it, 7
  // is refused for its capital letter, and 8 starts a second process that is left running on
  // purpose.
  auto run = run_program_staged(
      {cli_path().string(), "session"}, env,
      {{cmd(1, "zem_engine_ensure", {{"id", "motion"}}), {"\"id\":1"}},
       {cmd(2, "zem_engine_status", Json::object()), {"\"id\":2"}},
       {cmd(3, "teaching_local_status", Json::object(), "elvy-focus-timer"), {"\"id\":3"}},
       {cmd(4, "teaching_local_status", Json::object()), {"\"id\":4"}},
       {cmd(5, "teaching_local_cancel", {{"id", "nothing-runs"}}), {"\"id\":5"}},
       {cmd(6, "zem_engine_stop", {{"id", "motion"}}), {"\"id\":6"}},
       {cmd(7, "zem_engine_ensure", {{"id", "Motion"}}), {"\"id\":7"}},
       {cmd(8, "zem_engine_ensure", {{"id", "motion"}}), {"\"id\":8"}},
       {cmd(9, "teaching_local_configure", {{"config", {{"python", "python3"}, {"root", "/r"}, {"weights", "/w"}}}}),
        {"\"id\":9"}},
       {cmd(10, "teaching_local_cancel", {{"id", "x"}}, "elvy-pinned-eyes"), {"\"id\":10"}}},
      std::chrono::steady_clock::now() + 120s);
  ASSERT_FALSE(run.killed) << run.out << run.err;
  std::map<int, Json> a;
  // Lines that are not JSON parse to a discarded value instead of throwing, and are skipped.
  for (const auto& line : split_lines(run.out)) {
    auto j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) a[j["id"].get<int>()] = j;
  }
  ASSERT_TRUE(a[1].value("ok", false)) << a[1].dump() << run.err;
  EXPECT_EQ(a[1]["value"].dump(), Json({{"id", "motion"}, {"name", "Zem Motion Engine"}, {"port", 8188},
                                        {"running", true}, {"managed", true}, {"available", true}, {"detail", ""}})
                                      .dump());
  const auto& status = a[2]["value"];
  ASSERT_EQ(status.size(), 3u) << a[2].dump();
  EXPECT_EQ(status[0]["id"], "voice");
  // Only the motion settings were written, so the image engine reports that it is not set up.
  EXPECT_EQ(status[1]["detail"], "The Zem Image Engine is not set up on this PC.");
  EXPECT_EQ(status[2]["managed"], true);
  EXPECT_EQ(a[3]["error"], "Open local 3D from the desktop app");
  EXPECT_EQ(a[4]["value"].dump(),
            R"({"configured":false,"message":"Configure the existing local 3D runtime in Rudadozi DI settings first"})");
  EXPECT_EQ(a[5]["value"].dump(), "null");
  EXPECT_EQ(a[6]["value"].dump(), "null");
  EXPECT_EQ(a[7]["error"], "Unknown engine: Motion");
  ASSERT_TRUE(a[8].value("ok", false)) << a[8].dump();
  EXPECT_EQ(a[9]["error"], "Choose the installed TripoSR Python executable");
  EXPECT_EQ(a[10]["error"], "Open local 3D from the desktop app");

  // The engine started last was still running when the program ended; it
  // went with it.
  auto starts = split_lines(read_file(motion / "starts.log"));
  // Two starts are expected, from requests 1 and 8; the refused request 7 must not add one.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(alive(std::stoi(starts[0])));
  bool left = true;
  // Allows up to 300 pauses of 20 ms, about 6 seconds, for the second process to go.
  for (int i = 0; i < 300 && left; ++i) {
    left = alive(std::stoi(starts[1]));
    if (left) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(left);
  EXPECT_TRUE(port_free(8188));
}

}  // namespace
}  // namespace zem::test
