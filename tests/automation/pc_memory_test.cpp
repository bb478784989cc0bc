// The memory report, clean-up and closing of applications: the /proc
// parsing and grouping against fixture trees, nvidia-smi through stubs, and
// the commands against real processes of this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "automation/pc_memory.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"

namespace pc_memory_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::automation;

namespace {

// The first tests write a small proc tree, read it with take_snapshot and hand the snapshot to the
// report, process list and trim planner, with a fixed pid and account standing for the running
// program. This makes sizes, owners and cgroups exact. The MemoryCommands tests then run the real
// CLI against copies of a small helper program started under names unique to the test process.
// There the environment shortens timeouts and puts a stub nvidia-smi first on PATH, so it must be
// set before the command is invoked.
constexpr std::uint32_t kUser = 1000;
// The pid treated as the program's own; a large process added under it must stay out of the
// report.
constexpr std::uint32_t kSelfPid = 77;

// A proc tree in a test folder: meminfo and one folder per process.
class FakeProc {
 public:
  explicit FakeProc(const fs::path& root) : root_(root) {
    fs::create_directories(root_);
    // 16384000 kB is exactly 15.625 GiB and 8192000 kB is 7.8125 GiB, so the report test can
    // compare doubles for equality.
    test::write_file(root_ / "meminfo", "MemTotal:       16384000 kB\nMemFree:  1000 kB\nMemAvailable:    8192000 kB\n");
  }
  // rss in KiB; an empty exe makes a kernel thread (no link, no memory).
  void add(std::uint32_t pid, const std::string& exe, std::uint64_t rss_kib, std::uint32_t uid = kUser,
           const std::string& cgroup = "/user.slice/other.scope") {
    const fs::path dir = root_ / std::to_string(pid);
    fs::create_directories(dir);
    // The name is cut to 15 characters, as the kernel does. On the Uid line the real and effective
    // ids are `uid` while the saved and filesystem ids are 0, so a reader that took a later column
    // would see root.
    std::string status = "Name:\t" + (exe.empty() ? std::string("kworker/0:1") : fs::path(exe).filename().string().substr(0, 15)) +
                         "\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n";
    if (!exe.empty()) {
      status += "VmRSS:\t" + std::to_string(rss_kib) + " kB\n";
      // The link may dangle: the target does not have to exist for the link itself to be read.
      fs::create_symlink(exe, dir / "exe");
    }
    test::write_file(dir / "status", status);
    // The name in parentheses contains spaces and a closing parenthesis, so fields can only be
    // counted from the last ")". Counted that way, field 22, the start time, is 1000 + pid and
    // differs for each process.
    test::write_file(dir / "stat", std::to_string(pid) + " (a b) c) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                       std::to_string(1000 + pid) + " 0 0\n");
    // The cgroup v2 form: hierarchy 0, no controllers, then the path below the cgroup mount.
    test::write_file(dir / "cgroup", "0::" + cgroup + "\n");
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

constexpr std::uint64_t kMiB = 1024;  // in KiB

const Self kSelf{kSelfPid, kUser};

// Passes no GPU, so the report's "gpu" is null and nvidia-smi plays no part in the fixture tests.
Json report_of(const FakeProc& proc) { return memory_report(take_snapshot(proc.root()), kSelf, std::nullopt); }

// The complete object expected for one application; equality also fails on a missing or extra key.
Json row(const std::string& name, std::uint64_t processes, std::uint64_t mb) {
  return Json{{"name", name}, {"processes", processes}, {"memoryMb", mb}};
}

TEST(PcMemory, NamesAreNormalisedAndProtectedByTheirNormalForm) {
  // One trailing ".exe" is removed in any case, so "a.exe.exe" keeps its first one. Lower-casing
  // leaves "Ä" alone, and a bare ".exe" becomes the empty name.
  const std::pair<const char*, const char*> names[] = {
      {"Chrome.EXE", "chrome"}, {"nvdisplay.container.exe", "nvdisplay.container"},
      {"a.exe.exe", "a.exe"},   {"Ärger.EXE", "Ärger"},
      {"firefox-esr", "firefox-esr"}, {".exe", ""},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(normalize_process_name(in), out) << in;
  // Protection ignores case and a ".exe" ending but compares the whole name: "BASH" is protected,
  // while "bash.sh" and "explorer2" are not.
  for (const char* p : {"Explorer.exe", "BASH", "gnome-shell", "Xorg", "systemd", "zemora", "WebKitWebProcess", "pipewire"})
    EXPECT_TRUE(is_protected_process(p)) << p;
  for (const char* p : {"firefox", "code", "explorer2", "bash.sh", "notepad"}) EXPECT_FALSE(is_protected_process(p)) << p;
}

TEST(PcMemory, ReportGroupsTheUsersAppsAndLeavesTheRestOut) {
  test::TempDir dir;
  FakeProc proc(dir / "proc");
  // This and the next process differ only in the case of their names, so they form one group of 40
  // + 30 = 70 MiB.
  proc.add(100, "/usr/share/code/Code.exe", 40 * kMiB);
  proc.add(101, "/usr/share/code/code.EXE", 30 * kMiB);
  // The 50 MiB limit is inclusive: this one is listed, and the next, one KiB smaller, is not.
  proc.add(102, "/opt/at-limit", 50 * kMiB);
  proc.add(103, "/opt/below-limit", 50 * kMiB - 1);
  // Each process is floored to whole MiB before the sum: 25 + 25, not 51.
  proc.add(104, "/opt/floored", 25 * kMiB + 920);
  // Neither process reaches 50 MiB alone, so the limit is applied to the group's total and not to
  // each process.
  proc.add(105, "/opt/floored", 25 * kMiB + 920);
  proc.add(106, "/usr/bin/firefox", 900 * kMiB, 1001);  // another account
  proc.add(107, "", 0);                                  // kernel thread
  proc.add(108, "/usr/bin/bash", 800 * kMiB);             // protected
  proc.add(109, "/usr/lib/xorg/Xorg", 800 * kMiB);
  proc.add(kSelfPid, "/usr/bin/mytest", 700 * kMiB);       // ourselves
  // Linux appends " (deleted)" to the exe link once the binary has been removed. The suffix must
  // not end up in the reported name.
  proc.add(110, "/usr/bin/deleted-app (deleted)", 60 * kMiB);

  Json report = report_of(proc);
  EXPECT_EQ(report["ramTotalGb"], Json(16384000.0 * 1024 / (1024.0 * 1024 * 1024)));
  EXPECT_EQ(report["ramAvailableGb"], Json(8192000.0 * 1024 / (1024.0 * 1024 * 1024)));
  EXPECT_EQ(report["gpu"], Json());
  ASSERT_EQ(report["apps"].size(), 4u) << report.dump(2);
  // Either spelling may name the group, so both are accepted.
  EXPECT_EQ(report["apps"][0]["name"].get<std::string>() == "Code.exe" ||
                report["apps"][0]["name"].get<std::string>() == "code.EXE",
            true);
  EXPECT_EQ(report["apps"][0]["processes"], Json(2));
  EXPECT_EQ(report["apps"][0]["memoryMb"], Json(70));
  EXPECT_EQ(report["apps"][1], row("deleted-app", 1, 60));
  // Equal sizes keep no particular order.
  std::set<std::string> fifty = {report["apps"][2].dump(), report["apps"][3].dump()};
  EXPECT_EQ(fifty, (std::set<std::string>{row("at-limit", 1, 50).dump(), row("floored", 2, 50).dump()}));
  // Position 1 is just after the opening brace: ramTotalGb must stay the first key written.
  EXPECT_EQ(report.dump().find("\"ramTotalGb\""), 1u);
}

TEST(PcMemory, ReportKeepsTheFifteenLargest) {
  test::TempDir dir;
  FakeProc proc(dir / "proc");
  // Sizes run from 100 to 115 MiB, so app0 is the one dropped and app1, at 101 MiB, closes the
  // list.
  for (std::uint32_t i = 0; i < 16; ++i) proc.add(200 + i, "/opt/app" + std::to_string(i), (100 + i) * kMiB);
  Json apps = report_of(proc)["apps"];
  ASSERT_EQ(apps.size(), 15u);
  EXPECT_EQ(apps.front(), row("app15", 1, 115));
  EXPECT_EQ(apps.back(), row("app1", 1, 101));

  // A tree with only meminfo must give an empty array and not null.
  FakeProc empty(dir / "empty");
  EXPECT_EQ(report_of(empty)["apps"], Json::array());
}

TEST(PcMemory, WithoutOurOwnAccountNothingIsListed) {
  test::TempDir dir;
  FakeProc proc(dir / "proc");
  proc.add(300, "/opt/big", 500 * kMiB);
  // Without a known account no process can be shown to belong to the user, so the list is empty;
  // the same tree gives one entry once the account is known.
  EXPECT_EQ(list_user_processes(take_snapshot(proc.root()), Self{kSelfPid, std::nullopt}).size(), 0u);
  EXPECT_EQ(list_user_processes(take_snapshot(proc.root()), kSelf).size(), 1u);
}

TEST(PcMemory, NvidiaSmiAnswersAreReadFromTheFirstLine) {
  struct Case {
    const char* output;
    // No value means the output must be refused. The name is trimmed, "+81920" is read as 81920
    // and a fourth field is ignored. A missing, negative, non-numeric or overflowing number
    // refuses the line, and an empty first line is not skipped in favour of the second.
    std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>> gpu;
  } cases[] = {
      {" NVIDIA GeForce RTX 4090 , 24564, 1210\n", std::tuple{"NVIDIA GeForce RTX 4090", 24564, 1210}},
      {"A100,+81920,0,extra\nSecond Card, 1, 1\n", std::tuple{"A100", 81920, 0}},
      {"Card, 24564, [N/A]\n", std::nullopt},
      {"Card, 24564\n", std::nullopt},
      {"Card, -1, 5\n", std::nullopt},
      {"Card, 99999999999999999999999, 5\n", std::nullopt},
      {"", std::nullopt},
      {"\nCard, 1, 1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto gpu = parse_nvidia_smi(c.output);
    // Stops the test on a mismatch, because the lines below read both optionals.
    ASSERT_EQ(gpu.has_value(), c.gpu.has_value()) << c.output;
    if (!gpu) continue;
    EXPECT_EQ(gpu->name, std::get<0>(*c.gpu));
    EXPECT_EQ(gpu->total_mb, std::get<1>(*c.gpu));
    EXPECT_EQ(gpu->used_mb, std::get<2>(*c.gpu));
  }
}

TEST(PcMemory, TrimReclaimsOnlyGroupsWithoutProtectedMembers) {
  test::TempDir dir;
  FakeProc proc(dir / "proc");
  const fs::path cg = dir / "cgroup";
  // Builds one cgroup folder. memory.reclaim starts empty, so any text in it later was written by
  // the trim; without `reclaimable` the file does not exist at all.
  auto group = [&](const std::string& path, const std::vector<std::uint32_t>& pids, bool reclaimable = true) {
    fs::create_directories(cg / path);
    std::string procs;
    for (auto p : pids) procs += std::to_string(p) + "\n";
    test::write_file(cg / path / "cgroup.procs", procs);
    test::write_file(cg / path / "memory.current", "1048576\n");
    if (reclaimable) test::write_file(cg / path / "memory.reclaim", "");
  };
  proc.add(400, "/opt/editor", 100 * kMiB, kUser, "/user.slice/app-editor.scope");
  proc.add(401, "/opt/editor", 100 * kMiB, kUser, "/user.slice/app-editor.scope");
  proc.add(402, "/opt/player", 100 * kMiB, kUser, "/user.slice/app-terminal.scope");
  // One protected member keeps the whole group out, so the player that shares this scope is not
  // trimmed either.
  proc.add(403, "/usr/bin/bash", 10 * kMiB, kUser, "/user.slice/app-terminal.scope");
  proc.add(404, "/opt/old-kernel", 10 * kMiB, kUser, "/user.slice/no-reclaim.scope");
  proc.add(405, "/opt/stranger", 10 * kMiB, 1001, "/user.slice/app-stranger.scope");
  proc.add(406, "/opt/editor", 100 * kMiB, kUser, "/user.slice/app-shared.scope");
  group("user.slice/app-editor.scope", {400, 401});
  group("user.slice/app-terminal.scope", {402, 403});
  group("user.slice/no-reclaim.scope", {404}, false);
  group("user.slice/app-stranger.scope", {405});
  // Process 405 belongs to another account, and its own cgroup file names a different scope. Only
  // the cgroup.procs list shows it here, so the planner has to check the members listed there.
  group("user.slice/app-shared.scope", {406, 405});

  auto plan = plan_trim(proc.root(), cg, take_snapshot(proc.root()), kSelf);
  ASSERT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(plan.groups[0].first, cg / "user.slice/app-editor.scope");
  // The second value is the number of processes in the group, which carry_out_trim adds to its
  // result.
  EXPECT_EQ(plan.groups[0].second, 2u);
  EXPECT_EQ(carry_out_trim(plan), 2u);
  // The amount asked for is the group's whole memory.current, written without the trailing
  // newline.
  EXPECT_EQ(test::read_file(cg / "user.slice/app-editor.scope/memory.reclaim"), "1048576");
  EXPECT_EQ(test::read_file(cg / "user.slice/app-terminal.scope/memory.reclaim"), "");
  EXPECT_EQ(test::read_file(cg / "user.slice/app-shared.scope/memory.reclaim"), "");

  // Nothing reclaimed counts nothing, whatever this program gives back of
  // its own heap (freed small blocks leave some for it to give).
  {
    std::vector<std::unique_ptr<char[]>> blocks;
    // About 10 MB in small blocks, all freed when this scope ends and before the next trim runs.
    for (int i = 0; i < 20000; ++i) blocks.emplace_back(new char[512]);
  }
  EXPECT_EQ(carry_out_trim(TrimPlan{}), 0u);
  TrimPlan refused;
  // A folder in place of the file makes opening it for writing fail even for root, which
  // permission bits would not.
  fs::create_directories(cg / "refused.scope" / "memory.reclaim");  // cannot be written
  test::write_file(cg / "refused.scope" / "memory.current", "1048576\n");
  // Claims three processes, so a result of 0 shows that a group is counted only when its reclaim
  // was written.
  refused.groups.emplace_back(cg / "refused.scope", 3);
  EXPECT_EQ(carry_out_trim(refused), 0u);
}

// ---- the commands against this machine ----------------------------------

class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    fs::create_directories(dir_ / "bin");
  }
  void TearDown() override {
    // The helper programs wait for signals forever, so each must be ended here, including those a
    // test expects to survive.
    for (auto& c : children_) {
      c->kill_tree();
      c->wait_for(std::chrono::seconds(5));
    }
  }
  // Runs one command in a fresh CLI process and parses the last line it prints. With no output the
  // error text carries stderr, so a failed check shows the cause; malformed JSON gives a discarded
  // value instead of an exception.
  Json invoke(const std::string& cmd, const Json& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", cmd, args.dump()}, env_);
    auto lines = test::split_lines(out.out);
    if (lines.empty()) return Json{{"error", "no answer: " + out.err}};
    return Json::parse(lines.back(), nullptr, false);
  }
  // A name no other test run on this machine uses at the same time (the
  // commands act on every process of the user by that name).
  static std::string unique(const std::string& name) { return name + std::to_string(::getpid()); }

  // Starts a copy of the stand-in application under `name`.
  std::shared_ptr<ChildProcess> start_app(const std::string& name, int mib, bool stubborn = false) {
    // The file name is what the commands see as the application's name, hence a copy for each
    // name.
    const fs::path exe = dir_ / "bin" / unique(name);
    // A second process of the same name reuses the copy, since copy_file fails when the target
    // exists.
    if (!fs::exists(exe)) fs::copy_file(test::test_program("memory_holder"), exe);
    SpawnOptions options;
    options.argv = {exe.string(), std::to_string(mib)};
    if (stubborn) options.argv.push_back("stubborn");
    options.env = {"PATH=/usr/bin:/bin"};
    options.stderr_mode = OutputMode::kNull;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return nullptr;
    UniqueFd out = (*child)->take_stdout();
    char buf[16] = {};
    // Blocks until the helper reports. It does so after touching its memory and, when stubborn,
    // after ignoring SIGTERM, so both are in effect on return. An early exit gives 0 and fails the
    // check.
    EXPECT_GT(::read(out.get(), buf, sizeof buf), 0);  // "ready"
    children_.push_back(*child);
    return *child;
  }
  void stub_nvidia_smi(const std::string& script) {
    const fs::path stub = dir_ / "stubs/nvidia-smi";
    fs::create_directories(stub.parent_path());
    test::write_file(stub, "#!/bin/sh\n" + script);
    fs::permissions(stub, fs::perms::owner_all);
    // Placed first so that the stub is found before a real nvidia-smi.
    env_["PATH"] = stub.parent_path().string() + ":" + env_["PATH"];
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<std::shared_ptr<ChildProcess>> children_;
};

TEST_F(MemoryCommands, ReportListsARunningAppOfThisUser) {
  // 64 MiB lies above the report's 50 MiB limit.
  start_app("zemholder", 64);
  // The stub exits with 9 unless both arguments match exactly, so the GPU values checked below
  // also prove how it was called.
  stub_nvidia_smi(
      "[ \"$1\" = --query-gpu=name,memory.total,memory.used ] && [ \"$2\" = --format=csv,noheader,nounits ] || exit 9\n"
      "echo ' Stub Card , 24564, 1210'\n");
  Json answer = invoke("pc_memory_report", Json::object());
  ASSERT_TRUE(answer.value("ok", false)) << answer;
  const Json& report = answer["value"];
  EXPECT_GT(report["ramTotalGb"].get<double>(), 0.0);
  EXPECT_LE(report["ramAvailableGb"].get<double>(), report["ramTotalGb"].get<double>());
  EXPECT_EQ(report["gpu"], (Json{{"name", "Stub Card"}, {"totalMb", 24564}, {"usedMb", 1210}}));
  bool found = false;
  for (const auto& app : report["apps"]) {
    if (app["name"] != unique("zemholder")) continue;
    found = true;
    EXPECT_EQ(app["processes"], Json(1));
    EXPECT_GE(app["memoryMb"].get<std::uint64_t>(), 64u);
  }
  EXPECT_TRUE(found) << report.dump(2);
}

TEST_F(MemoryCommands, AFailingOrSlowNvidiaSmiGivesNoGpu) {
  env_["ZEMORA_NVIDIA_SMI_TIMEOUT_MS"] = "300";
  // In turn: a good line with a failing exit code, a program that does not answer in time, and a
  // total that is not a number. `exec` makes the sleep take over the shell's process, so ending
  // the child ends the sleep.
  for (const char* script : {"echo 'Card, 1, 1'; exit 3\n", "exec sleep 30\n", "echo 'Card, x, 1'\n"}) {
    SCOPED_TRACE(script);
    stub_nvidia_smi(script);
    const auto started = std::chrono::steady_clock::now();
    Json answer = invoke("pc_memory_report", Json::object());
    EXPECT_TRUE(answer.value("ok", false)) << answer;
    EXPECT_EQ(answer["value"]["gpu"], Json());
    // Well below the 30 seconds of the sleeping stub, so passing means the timeout cut it off.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST_F(MemoryCommands, CloseRefusesProtectedNamesBeforeEndingAnything) {
  auto app = start_app("zemnotepad", 1);
  // The closable name comes first, yet its process must still run afterwards: the whole list is
  // checked before any process is ended.
  Json answer = invoke("pc_memory_close_apps", {{"names", {unique("zemnotepad"), "Explorer.exe"}}});
  // The message shows the normalised name, "explorer" for "Explorer.exe".
  EXPECT_EQ(answer.value("error", ""), "explorer is part of the system or Zemora and can't be closed here.");
  EXPECT_FALSE(app->try_wait().has_value());
  answer = invoke("pc_memory_close_apps", {{"names", {"BASH"}}});
  EXPECT_EQ(answer.value("error", ""), "bash is part of the system or Zemora and can't be closed here.");
  answer = invoke("pc_memory_close_apps", {{"names", Json::array()}});
  EXPECT_EQ(answer.value("value", Json()), Json(0));
  // A number instead of a string is refused with an error that mentions the argument, while the
  // empty list above is valid and closes nothing.
  answer = invoke("pc_memory_close_apps", {{"names", {1}}});
  EXPECT_NE(answer.value("error", "").find("`names`"), std::string::npos) << answer;
  EXPECT_FALSE(app->try_wait().has_value());
}

TEST_F(MemoryCommands, CloseEndsEveryProcessOfTheNameAndForcesTheStubborn) {
  // The time between the polite SIGTERM and the forced SIGKILL, shortened to keep the test quick.
  env_["ZEMORA_CLOSE_APPS_GRACE_MS"] = "300";
  auto a = start_app("zemnotepad", 1);
  auto b = start_app("zemnotepad", 1, /*stubborn=*/true);
  auto other = start_app("zemother", 1);
  // Both spellings normalise to the same name. The answer is 2, one for each process, so naming an
  // application twice does not count it twice.
  Json answer = invoke("pc_memory_close_apps", {{"names", {unique("ZEMNOTEPAD") + ".EXE", unique("zemnotepad")}}});
  EXPECT_EQ(answer.value("value", Json()), Json(2)) << answer;
  auto sa = a->wait_for(std::chrono::seconds(5));
  auto sb = b->wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(sa && sb);
  // The signals tell the two paths apart: the ordinary process ends on SIGTERM, and the one
  // ignoring it needs SIGKILL.
  EXPECT_EQ(sa->signal, SIGTERM);
  EXPECT_EQ(sb->signal, SIGKILL);
  EXPECT_FALSE(other->try_wait().has_value());
}

TEST_F(MemoryCommands, TrimAnswersWhatItDid) {
  env_["ZEMORA_MEMORY_TRIM_SETTLE_MS"] = "10";
  Json answer = invoke("pc_memory_trim", Json::object());
  ASSERT_TRUE(answer.value("ok", false)) << answer;
  EXPECT_GT(answer["value"]["beforeGb"].get<double>(), 0.0);
  EXPECT_GT(answer["value"]["afterGb"].get<double>(), 0.0);
  // Only the type is checked, because the number depends on what runs on this machine and may be
  // 0.
  EXPECT_TRUE(answer["value"]["appsTrimmed"].is_number_unsigned());
  EXPECT_EQ(answer["value"].dump().find("\"beforeGb\""), 1u);
}

}  // namespace
}  // namespace pc_memory_test
