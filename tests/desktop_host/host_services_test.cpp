// What the host does for the pages beyond the bridge: keeping a window's
// page alive when its web process dies, the clipboard for the app's own top
// frame only, and autoplay.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zem;
using namespace zem::test;

namespace {

// The web processes started on behalf of `root` (its descendants, through
// any sandbox launcher in between).
std::vector<pid_t> web_processes_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t pid = std::stoi(id);
    name[pid] = stat.substr(open + 1, close - open - 1);
    // ") S PPID ..."
    parent[pid] = std::atoi(stat.c_str() + close + 4);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, comm] : name) {
    if (comm.rfind("WebKitWebProc", 0) != 0) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

std::vector<Json> ready_reports(ReportServer& server) {
  std::vector<Json> out;
  for (const auto& r : server.reports())
    if (r.path == "/report/main/ready") out.push_back(r.body);
  return out;
}

}  // namespace

TEST(HostServices, ACrashedWebProcessIsLoggedAndThePageLoadsAgain) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());

  auto victims = web_processes_of(app.pid());
  ASSERT_FALSE(victims.empty()) << "no web process under the app";
  for (pid_t pid : victims) ::kill(pid, SIGKILL);

  EXPECT_TRUE(wait_for_log_line(dir.path(), "web-process: label=main reason=crashed -> reloading", 20s))
      << read_file(startup_log(dir.path()));
  for (int i = 0; i < 400 && ready_reports(server).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  auto ready = ready_reports(server);
  ASSERT_EQ(ready.size(), 2u) << "the page did not come back";
  // The fresh page reaches the commands again.
  EXPECT_TRUE(ready[1]["diagnostics"]["ok"].get<bool>()) << ready[1].dump();
  auto lines = log_lines(dir.path());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "page-load: label=main event=Finished url=zemora://app/index.html"),
            2);
  EXPECT_EQ(app.wait(0ms), std::nullopt) << "the app keeps running";
}

TEST(HostServices, ClipboardForTheAppTopFrameOnlyAndAutoplay) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"clipboard", true}, {"autoplay", true}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());

  auto frame = server.wait_for("/report/main/clipboard-frame", 10s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["write"], "NotAllowedError");
  EXPECT_EQ((*frame)["read"], "NotAllowedError");
  // Sound starts without a gesture in the app's windows.
  auto autoplay = server.wait_for("/report/main/autoplay", 10s);
  ASSERT_TRUE(autoplay);
  EXPECT_TRUE((*autoplay)["ok"].get<bool>()) << autoplay->dump();

  // A click gives the page the user's gesture the clipboard calls need.
  std::vector<std::string> windows;
  for (int i = 0; i < 100 && (windows = visible_windows("Zemora")).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(windows.empty());
  xdotool({"mousemove", "--window", windows.front(), "300", "200", "click", "1"});
  auto clip = server.wait_for("/report/main/clipboard", 10s);
  ASSERT_TRUE(clip);
  EXPECT_EQ((*clip)["wrote"], "ok") << clip->dump();
  EXPECT_TRUE((*clip)["same"].get<bool>()) << clip->dump();
}
