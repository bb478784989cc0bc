// What the host does for the pages beyond the bridge: keeping a window's
// page alive when its web process dies, the clipboard for the app's own top
// frame only, and autoplay.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "desktop_harness.hpp"
#include "support/test_env.hpp"

namespace host_services_test {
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
  // The hidden screen guide loads its page at start-up too: let its web
  // process settle first, so the processes killed are the ones in use.
  ASSERT_TRUE(wait_for_log_line(dir.path(), "page-load: label=elvy-screen-guide event=Finished url=zemora://app/index.html", 30s))
      << read_file(startup_log(dir.path()));
  std::this_thread::sleep_for(300ms);

  // Only settled processes: one killed while WebKit is still launching it
  // (before it has read the new process's id) takes the whole app down with
  // it ("readPIDFromPeer: Unexpected short read", SIGTRAP). So the set must
  // have stayed the same for a second first, as a prewarmed page process
  // may be starting just now.
  auto victims = web_processes_of(app.pid());
  for (auto since = std::chrono::steady_clock::now(), until = since + 15s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    auto now = web_processes_of(app.pid());
    if (now != victims) {
      victims = std::move(now);
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= 1s) {
      break;
    }
  }
  ASSERT_FALSE(victims.empty()) << "no web process under the app";
  for (pid_t pid : victims) ::kill(pid, SIGKILL);

  // Which processes were killed and which web processes the app has now,
  // for a run where the page does not come back.
  auto pids = [](const std::vector<pid_t>& list) {
    std::string out;
    for (pid_t p : list) out += " " + std::to_string(p);
    return out;
  };
  const bool noticed = wait_for_log_line(dir.path(), "web-process: label=main reason=crashed -> reloading", 20s);
  EXPECT_TRUE(noticed) << "killed:" << pids(victims) << "; web processes now:" << pids(web_processes_of(app.pid())) << "\n"
                       << read_file(startup_log(dir.path()));
  if (const auto status = noticed ? std::nullopt : app.wait(0ms)) {
    // The app itself is gone: how it ended (128 + a signal's number).
    const std::string said = read_file(app.output());
    ADD_FAILURE() << "the app ended with status " << *status << "; its last output:\n"
                  << said.substr(said.size() > 8000 ? said.size() - 8000 : 0);
  } else if (!noticed) {
    // Where the app's threads are while nothing happens (its main loop
    // should have seen the pages' processes go).
    try {
      auto gdb = run_program({"/usr/bin/gdb", "-batch", "-p", std::to_string(app.pid()), "-ex", "thread apply all bt 25"},
                             {{"PATH", "/usr/bin:/bin"}});
      ADD_FAILURE() << "the app's threads:\n" << gdb.out.substr(0, 60000) << gdb.err.substr(0, 2000);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no stacks of the app's threads: " << e.what();
    }
  }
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

// The page reads answers from a loopback server on any port, one the
// settings admit (a local engine) or not (the local language-model server
// takes whatever port is free), with or without CORS headers; but nothing
// served from a loopback port runs as script in the origin holding the
// command bridge.
TEST(HostServices, LoopbackFetchOnAnyPortAndNoLoopbackScript) {
  TempDir dir;
  ReportServer server;
  ReportServer engine(/*cors=*/false, /*admitted=*/true);
  ReportServer stranger(/*cors=*/false, /*admitted=*/false);
  ReportServer open(/*cors=*/true, /*admitted=*/false);
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()},
                                              {"cors", {{"allowed", engine.port()}, {"refused", stranger.port()},
                                                        {"open", open.port()}}}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  auto cors = server.wait_for("/report/main/cors", 60s);
  ASSERT_TRUE(cors) << read_file(app.output());
  for (const char* which : {"allowed", "refused", "open"}) {
    EXPECT_TRUE((*cors)[which]["ok"].get<bool>()) << which << ": " << cors->dump();
    EXPECT_EQ((*cors)[which]["text"], "loopback-data") << which << ": " << cors->dump();
  }
  EXPECT_EQ((*cors)["script"], "error") << cors->dump();
  EXPECT_FALSE((*cors)["scriptRan"].get<bool>());
  // The script was refused in the page, before its request left it.
  auto asked = engine.requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /x.js"), 0);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "GET /data"), 1);
}

// A generated page runs its own script in a sandboxed frame of the preview
// scheme, and from there reaches neither the bridge nor the app's globals,
// storage or the network.
TEST(HostServices, PreviewFrameRunsScriptWithoutTheBridge) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"preview", true}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  auto preview = server.wait_for("/report/main/preview", 60s);
  ASSERT_TRUE(preview) << read_file(app.output());
  const Json& got = (*preview)["data"];
  EXPECT_TRUE(got["ran"].get<bool>()) << got.dump();
  EXPECT_EQ(got["origin"], "null") << got.dump();
  EXPECT_EQ((*preview)["origin"], "null");
  EXPECT_EQ(got["internals"], "undefined");
  EXPECT_EQ(got["parentInternals"], "blocked");
  EXPECT_EQ(got["storage"], "blocked");
  EXPECT_EQ(got["fetch"], "refused");

  auto ready = server.wait_for("/report/main/ready", 20s);
  ASSERT_TRUE(ready);
  const std::string url = (*ready)["previewUrl"].get<std::string>();
  EXPECT_EQ(url.rfind("zemora-preview://", 0), 0u) << url;
  EXPECT_EQ(url.size(), std::string("zemora-preview://").size() + 32 + 1) << url;
  EXPECT_FALSE((*ready)["previewBadArgs"]["ok"].get<bool>());
  EXPECT_FALSE((*ready)["previewForeignFolder"]["ok"].get<bool>());
  EXPECT_TRUE((*ready)["previewUnregister"]["ok"].get<bool>()) << ready->dump();
  EXPECT_FALSE((*ready)["previewUnregisterAgain"]["ok"].get<bool>());
  // Only the real preview reported; nothing reached the loopback server from inside it.
  std::size_t previews = 0;
  for (const auto& r : server.reports()) {
    EXPECT_NE(r.path, "/report/preview/leak");
    if (r.path == "/report/main/preview") ++previews;
  }
  EXPECT_EQ(previews, 1u);
}

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kBlobBytes = std::string("zem\0\xff\n\xc3\xa9", 8);

}  // namespace

// Without asking, a blob the page saves lands in Downloads under a name no
// file has: what is there already stays as it was.
TEST(HostServices, BlobDownloadsLandInDownloadsUnderUniqueNames) {
  TempDir dir;
  ReportServer server;
  const fs::path downloads = dir.path() / "home" / "Downloads";
  fs::create_directories(downloads);
  write_file(downloads / "report.txt", "kept");
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()},
                                              {"download", {{"name", "../report.txt"}, {"times", 2}}}});
  auto env = app_env(dir.path(), assets);
  env["ZEMORA_DOWNLOADS_ASK_WHERE"] = "false";
  Child app({app_path().string()}, env);
  ASSERT_TRUE(server.wait_for("/report/main/downloads-asked", 60s)) << read_file(app.output());
  const std::vector<std::string> want = {"report (1).txt", "report (2).txt", "report.txt"};
  for (int i = 0; i < 100 && names_in(downloads) != want; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(names_in(downloads), want);
  EXPECT_EQ(read_file(downloads / "report.txt"), "kept");
  for (int i = 0; i < 100 && read_file(downloads / "report (2).txt") != kBlobBytes; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(downloads / "report (1).txt"), kBlobBytes);
  EXPECT_EQ(read_file(downloads / "report (2).txt"), kBlobBytes);
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "report.txt"));
}

// By default the user chooses the place in a save dialog.
TEST(HostServices, BlobDownloadAsksWhereAndWritesThere) {
  TempDir dir;
  ReportServer server;
  fs::create_directories(dir.path() / "chosen");
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()},
                                              {"download", {{"name", "notes.bin"}, {"times", 1}}}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  ASSERT_TRUE(server.wait_for("/report/main/downloads-asked", 60s)) << read_file(app.output());
  std::vector<std::string> dialogs;
  for (int i = 0; i < 200 && (dialogs = visible_windows("Save File")).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(dialogs.empty()) << "no save dialog";
  const fs::path target = dir.path() / "chosen" / "mine.bin";
  std::this_thread::sleep_for(300ms);
  xdotool({"windowactivate", "--sync", dialogs.front()});
  xdotool({"key", "--clearmodifiers", "ctrl+a"});
  xdotool({"type", "--delay", "5", target.string()});
  xdotool({"key", "Return"});
  for (int i = 0; i < 200 && read_file(target) != kBlobBytes; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(target), kBlobBytes);
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "Downloads" / "notes.bin"));
}

// The terminal panel's children: output with bytes that are not UTF-8 keeps
// coming, a kill takes the child's own children too, input never waits for
// the child, and a terminal has the size the page gives it.
TEST(HostServices, ShellChildrenStreamLossilyDieAsAGroupAndTakeInputAtOnce) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"shell", true}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  auto shell = server.wait_for("/report/main/shell", 90s);
  ASSERT_TRUE(shell) << read_file(app.output());
  const Json& r = *shell;
  EXPECT_EQ(r["lossy"], Json::array({"a\xEF\xBF\xBD" "b", "after"})) << r.dump();
  const int grandchild = r["grandchild"].get<int>();
  ASSERT_GT(grandchild, 1) << r.dump();
  EXPECT_TRUE(r["kill"]["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["treeEnded"].get<bool>());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "the grandchild outlived the kill";
  EXPECT_TRUE(r["write"]["ok"].get<bool>()) << r.dump();
  EXPECT_LT(r["writeMs"].get<double>(), 2500.0) << "the write waited for the child";
  EXPECT_EQ(r["counted"], Json::array({"4194304"}));
  EXPECT_TRUE(r["resize"]["ok"].get<bool>()) << r.dump();
  const std::string terminal = r["terminal"].get<std::string>();
  EXPECT_NE(terminal.find("30 100"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("40 120"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("tty"), std::string::npos) << terminal;
  EXPECT_FALSE(r["resizePipe"]["ok"].get<bool>());

  // Flow control held the flood to a few chunks until the page acknowledged.
  EXPECT_GE(r["unackedChunks"].get<int>(), 1) << r.dump();
  EXPECT_LE(r["unackedChunks"].get<int>(), 4) << r.dump();
  EXPECT_EQ(r["floodBytes"].get<int>(), 3000000);

  // The hang-up reached the shell's trap; its job and the deaf shell died.
  EXPECT_TRUE(r["hupKill"]["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(r["hupEnded"].get<bool>());
  EXPECT_EQ(read_file(dir.path() / "home" / "hup-mark"), "hup\n");
  const int job = r["hupJob"].get<int>();
  ASSERT_GT(job, 1) << r.dump();
  bool job_gone = false;
  for (int i = 0; i < 100 && !job_gone; ++i) {
    std::string stat = read_file("/proc/" + std::to_string(job) + "/stat");
    job_gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!job_gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(job_gone) << "a job of the terminal's session outlived its kill";
  EXPECT_TRUE(r["deafEnded"].get<bool>());
  EXPECT_GE(r["deafMs"].get<double>(), 1000.0) << "the hang-up was not given its grace";

  // The login shell's record, from the user database as the test sees it.
  const passwd* pw = ::getpwuid(::getuid());
  const std::string login = pw && pw->pw_shell ? fs::path(pw->pw_shell).filename().string() : "";
  const Json expected = login == "bash" || login == "zsh" || login == "sh" ? Json("run-" + login) : Json(nullptr);
  EXPECT_EQ(r["loginShell"]["value"], expected) << r.dump();
}

// Text another program put on the X clipboard is pasted into the app's
// text fields; a preview frame cannot read it.
TEST(HostServices, XClipboardPastesIntoTheAppNotIntoAPreview) {
  TempDir dir;
  ReportServer server;
  auto assets = pack_fixture(dir.path(), Json{{"port", server.port()}, {"paste", true}});
  Child app({app_path().string()}, app_env(dir.path(), assets));
  ASSERT_TRUE(server.wait_for("/report/main/ready", 60s)) << read_file(app.output());
  auto frame = server.wait_for("/report/main/paste-frame", 20s);
  ASSERT_TRUE(frame);
  EXPECT_NE((*frame)["read"], "ok") << frame->dump();

  const std::string text = "pasted from X " + std::to_string(::getpid());
  auto env = app_env(dir.path(), assets);
  Child owner({"/bin/sh", "-c", "printf %s \"$CLIP\" | xclip -selection clipboard -loops 1 -quiet"},
              [&] { auto e = env; e["CLIP"] = text; return e; }());
  std::vector<std::string> windows;
  for (int i = 0; i < 100 && (windows = visible_windows("Zemora")).empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(windows.empty());
  std::this_thread::sleep_for(300ms);  // the clipboard owner is up
  xdotool({"mousemove", "--window", windows.front(), "100", "40", "click", "1"});
  xdotool({"key", "--clearmodifiers", "ctrl+v"});
  auto pasted = server.wait_for("/report/main/paste", 10s);
  ASSERT_TRUE(pasted);
  EXPECT_EQ((*pasted)["value"], text);
}
}  // namespace host_services_test
