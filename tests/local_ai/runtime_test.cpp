// Starting llama-server: its arguments, the graphics-card rule, nvidia-smi
// and the hardware report, and the start's failures with a stand-in server.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <set>

#include "local_ai/local_runtime.hpp"
#include "local_ai/process_scan.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace runtime_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServerArguments, FollowTheRequest) {
  const std::vector<std::string> base = {"--model", "/m.gguf", "--port", "4321", "--host", "127.0.0.1", "-c"};
  // A context below 2048 is raised to it, so 0 and 512 both give 2048 while 2049 stands. Zero
  // threads become 1 and a batch of 16 becomes 32. A value that is not given leaves its flag out,
  // and -ngl appears just when the card is used.
  struct Case {
    std::uint32_t ctx;
    std::optional<std::uint32_t> threads, batch;
    bool gpu;
    std::vector<std::string> tail;
  } cases[] = {
      {0, {}, {}, false, {"2048"}},
      {512, {}, {}, false, {"2048"}},
      {2048, {}, {}, false, {"2048"}},
      {2049, {}, {}, false, {"2049"}},
      {8192, 0u, {}, false, {"8192", "-t", "1"}},
      {8192, 8u, 16u, false, {"8192", "-t", "8", "-b", "32"}},
      {4096, {}, 32u, false, {"4096", "-b", "32"}},
      {4096, {}, 512u, true, {"4096", "-b", "512", "-ngl", "999"}},
  };
  for (const auto& c : cases) {
    auto want = base;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    // Whole vectors are compared, so the order of the arguments is fixed too.
    EXPECT_EQ(server_arguments({"/m.gguf", c.ctx, c.threads, c.batch}, 4321, c.gpu), want) << c.ctx;
  }
}

// The card needs 1.2 times the file's size. For 6 GiB that is 7.2, which fits in 8; for 7 GiB it
// is 8.4, which does not. No card or no file means no.
TEST(ServerArguments, ModelOnTheCardWhenItHas120Percent) {
  test::TempDir dir;
  auto sized = [&](const char* name, std::uint64_t gib) {
    test::write_file(dir / name, "");
    // A shift by 30 turns GiB into bytes.
    fs::resize_file(dir / name, gib << 30);
    return (dir / name).string();
  };
  const auto six = sized("six.gguf", 6), seven = sized("seven.gguf", 7);
  EXPECT_TRUE(gpu_fits_model({"card", 8.0f}, six));
  EXPECT_FALSE(gpu_fits_model({"card", 8.0f}, seven));
  EXPECT_FALSE(gpu_fits_model({"", 0.0f}, six));
  EXPECT_FALSE(gpu_fits_model({"card", 8.0f}, (dir / "absent.gguf").string()));
}

TEST(Hardware, NvidiaSmiOutput) {
  // Memory comes in MiB and is divided by 1024, so 8192 gives 8. With two cards the first line
  // counts. Blanks and the carriage return are trimmed. A missing or unreadable size, an empty
  // name or a size of 0 gives the empty result, name and memory both.
  struct Case {
    const char* csv;
    std::string name;
    float vram;
  } cases[] = {
      {"NVIDIA GeForce RTX 3070, 8192\n", "NVIDIA GeForce RTX 3070", 8.0f},
      {"Tesla T4, 15360\nNVIDIA A100, 81920\n", "Tesla T4", 15.0f},
      {"  Card X ,  4096.5  \r\n", "Card X", 4096.5f / 1024},
      {"Card X\n", "", 0},
      {"Card X, lots\n", "", 0},
      {", 8192\n", "", 0},
      {"Card X, 0\n", "", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto g = parse_nvidia_smi(c.csv);
    EXPECT_EQ(g.name, c.name) << c.csv;
    EXPECT_FLOAT_EQ(g.vram_gb, c.vram) << c.csv;
  }
}

TEST(Hardware, NvidiaSmiStubs) {
  test::TempDir dir;
  auto stub = [&](const char* name, const std::string& body) {
    test::write_file(dir / name, "#!/bin/sh\n" + body + "\n");
    // The script must be executable, or it could not be started as a program.
    fs::permissions(dir / name, fs::perms::owner_all);
    return (dir / name).string();
  };
  // Answers only when asked the way the report asks.
  auto good = stub("good", R"([ "$1 $2" = "--query-gpu=name,memory.total --format=csv,noheader,nounits" ] || exit 7
printf 'NVIDIA RTX A2000, 6144\n')");
  // The output is good but the exit code is 9: a failed run must not be believed, whatever it
  // printed.
  auto failing = stub("failing", "echo 'NVIDIA RTX A2000, 6144'; exit 9");
  auto g = query_nvidia_gpu_with(good);
  EXPECT_EQ(g.name, "NVIDIA RTX A2000");
  EXPECT_FLOAT_EQ(g.vram_gb, 6.0f);
  EXPECT_EQ(query_nvidia_gpu_with(failing).name, "");
  // A program that is not there gives the empty result too, just as on a machine without the tool.
  EXPECT_EQ(query_nvidia_gpu_with((dir / "absent").string()).vram_gb, 0.0f);
}

TEST(Hardware, ReportFromProcFiles) {
  // The values are in kB and come out in bytes. MemFree stands between the two wanted lines and
  // must not be taken for the available memory.
  auto mem = parse_meminfo("MemTotal:       16318480 kB\nMemFree:  100 kB\nMemAvailable:    8159240 kB\n");
  EXPECT_EQ(mem.total_bytes, 16318480ull * 1024);
  EXPECT_EQ(mem.available_bytes, 8159240ull * 1024);
  // Cores are counted by the processor lines, here two. The first model name is kept and the later
  // one ignored.
  auto cpu = parse_cpuinfo(
      "processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\nprocessor\t: 1\nmodel name\t: other\n");
  EXPECT_EQ(cpu.cores, 2u);
  EXPECT_EQ(cpu.brand, "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(parse_cpuinfo("").brand, "Unknown CPU");
  auto report = hardware_report({16ull << 30, 8ull << 30}, cpu, {"Tesla T4", 15.0f});
  EXPECT_EQ(report.dump(),
            R"({"ram_total_gb":16.0,"ram_available_gb":8.0,"cpu_cores":2,"cpu_brand":"AMD Ryzen 7 5800X 8-Core Processor","gpu_name":"Tesla T4","vram_total_gb":15.0})");

  // The numbers depend on the machine that runs the test, so just their bounds are checked.
  auto live = detect_hardware();
  EXPECT_GT(live["ram_total_gb"].get<float>(), 0.0f);
  EXPECT_GE(live["ram_total_gb"].get<float>(), live["ram_available_gb"].get<float>());
  EXPECT_GT(live["cpu_cores"].get<unsigned>(), 0u);
}

// Waits about 2 seconds at most. The /proc entry goes away when the dead process has been reaped,
// so a zombie counts as not gone.
bool gone(std::uint32_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so no server state passes from one to the next.
// state_ is declared after dir_ and therefore destroyed before the folder is.
class FakeServer : public ::testing::Test {
 protected:
  // The file's content is the mode that the fake server reads. The same mode gives the same path
  // again, which lets a test call this a second time to look for the process.
  std::string model(const std::string& mode) {
    auto p = dir_ / (mode + ".gguf");
    test::write_file(p, mode);
    return p.string();
  }
  // The default of 100 tries, 20 ms apart, gives the server about 2 seconds to answer.
  StartOptions options(int tries = 100) {
    StartOptions o;
    o.program = test::test_program("fake_llama_server");
    o.ready_tries = tries;
    o.ready_interval = 20ms;
    o.gpu = [] { return NvidiaGpuInfo{}; };
    return o;
  }
  test::TempDir dir_;
  LocalRuntimeState state_;
};

TEST_F(FakeServer, FailedStartsLeaveNothingBehind) {
  // The first two end by themselves, one by exit code and one by signal, and their output is part
  // of the message. The third stays alive, so the start has to give up after 5 tries and end it.
  struct Case {
    const char* mode;
    int tries;
    std::string message;
  } cases[] = {
      {"exit1", 100, "llama-server exited early (exit code: 1).\nOutput:\nerror: cannot load model"},
      {"signal", 100, "llama-server exited early (signal: 9 (SIGKILL)).\nOutput:\nabout to crash"},
      {"never", 5, "llama-server did not become ready in time."},
  };
  for (const auto& c : cases) {
    auto r = start_server(state_, {model(c.mode), 2048, {}, {}}, options(c.tries));
    EXPECT_EQ(r.ok() ? "(started)" : r.message(), c.message) << c.mode;
    EXPECT_EQ(server_status(state_)->dump(), "null");
    // The model path is among the server's arguments, so it identifies a process left behind.
    EXPECT_FALSE(test::process_with_argument(model(c.mode))) << c.mode;
  }

  // More than 60 lines from both streams: the last 60 are kept.
  auto r = start_server(state_, {model("many"), 2048, {}, {}}, options());
  ASSERT_FALSE(r.ok());
  const std::string head = "llama-server exited early (exit code: 3).\nOutput:\n";
  ASSERT_EQ(r.message().substr(0, head.size()), head);
  auto lines = test::split_lines(r.message().substr(head.size()));
  // The two streams are read side by side, so neighbours may swap places.
  std::set<std::string> got(lines.begin(), lines.end());
  EXPECT_EQ(lines.size(), 60u);
  // The set drops duplicates, so 60 here means that no line was kept twice.
  EXPECT_EQ(got.size(), 60u);
  // Odd lines go to stdout and even ones to stderr, so 69 and 70 are the last of each stream and
  // must be among those kept.
  for (int i : {69, 70}) EXPECT_TRUE(got.count("line " + std::to_string(i))) << i;

  // Output that is not UTF-8 does not stop the reader.
  r = start_server(state_, {model("badutf8"), 2048, {}, {}}, options());
  ASSERT_FALSE(r.ok());
  // Each of the two invalid bytes is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_NE(r.message().find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("still reading"), std::string::npos) << r.message();
}

TEST_F(FakeServer, RefusedBeforeAnythingRuns) {
  struct Case {
    std::string model;
    fs::path program;
    std::string message;
  } cases[] = {
      {(dir_ / "absent.gguf").string(), {}, "Model file not found: " + (dir_ / "absent.gguf").string()},
      {model("x.gguf.part"), {}, "That model file is not fully downloaded yet: " + (dir_ / "x.gguf.part.gguf").string()},
      {model("serve"), dir_ / "no-server", "Failed to start llama-server: No such file or directory (os error 2)"},
  };
  test::write_file(dir_ / "y.gguf.part", "serve");
  // model() appends .gguf, so its name would not end in .part. The second row is therefore given a
  // file written by hand, and its message is built from that path.
  cases[1].model = (dir_ / "y.gguf.part").string();
  cases[1].message = "That model file is not fully downloaded yet: " + cases[1].model;
  for (const auto& c : cases) {
    auto o = options();
    // An empty program in a row keeps the fake server from options().
    if (!c.program.empty()) o.program = c.program;
    auto r = start_server(state_, {c.model, 2048, {}, {}}, o);
    EXPECT_EQ(r.ok() ? "(started)" : r.message(), c.message);
  }
  EXPECT_EQ(find_llama_server(dir_ / "none").message(),
            "llama-server not found. Run `./zem setup` to build it before starting the desktop app.");
}

TEST_F(FakeServer, StartStatusStop) {
  const auto m = model("serve");
  // The fake server answers 503 first and 200 from the second request on, so the start succeeds
  // just when it goes on asking after a refusal.
  auto port = start_server(state_, {m, 4096, 4u, 64u}, options());
  ASSERT_TRUE(port.ok()) << port.message();
  // The fake server closes this file before it listens, so it is complete once the start has
  // returned.
  EXPECT_EQ(test::split_lines(test::read_file(m + ".args")),
            (std::vector<std::string>{"--model", m, "--port", std::to_string(*port), "--host", "127.0.0.1", "-c",
                                      "4096", "-t", "4", "-b", "64"}));
  Json want;
  want["port"] = *port;
  want["model_path"] = m;
  EXPECT_EQ(server_status(state_)->dump(), want.dump());
  // Another model while one runs: the running one's port.
  EXPECT_EQ(*start_server(state_, {model("other"), 2048, {}, {}}, options()), *port);
  const auto pid = state_.server->child->pid();
  ASSERT_TRUE(stop_server(state_).ok());
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(server_status(state_)->dump(), "null");
  // Stopping when nothing runs succeeds as well.
  EXPECT_TRUE(stop_server(state_).ok());
}

TEST_F(FakeServer, CrashedServerIsNotAnsweredAsRunning) {
  const auto m = model("serve");
  auto first = start_server(state_, {m, 2048, {}, {}}, options());
  ASSERT_TRUE(first.ok()) << first.message();
  const auto pid = state_.server->child->pid();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Waits until the killed child is really dead. Without this the next start could still find it
  // alive and give back the old port.
  state_.server->child->wait();
  // The start looks before it answers: a new server.
  auto second = start_server(state_, {m, 2048, {}, {}}, options());
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_NE(state_.server->child->pid(), pid);
  ::kill(static_cast<pid_t>(state_.server->child->pid()), SIGKILL);
  state_.server->child->wait();
  // The status call notices the dead child and also clears the state, which the next line checks.
  EXPECT_EQ(server_status(state_)->dump(), "null");
  EXPECT_EQ(state_.server, nullptr);
}

TEST_F(FakeServer, StopCancelsAStartThatWaits) {
  // 100000 tries at 20 ms would last over half an hour, so the start can end in time just by being
  // cancelled.
  auto o = options(100000);
  auto starting = std::async(std::launch::async, [&] { return start_server(state_, {model("never"), 2048, {}, {}}, o); });
  for (int i = 0; i < 500; ++i) {
    {
      // The start runs on another thread, so pending is read under the state's lock. The stop must
      // come after it is set, or there would be no waiting start to cancel. The wait is about 2.5
      // seconds at most.
      std::lock_guard lock(state_.mu);
      if (state_.pending) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_server(state_).ok());
  auto r = starting.get();
  // Covers both the stop and the return of the cancelled start.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(r.ok() ? "(started)" : r.message(), "llama-server start was cancelled by a stop request.");
  EXPECT_EQ(state_.server, nullptr);
}

}  // namespace
}  // namespace runtime_test
}  // namespace zem::local_ai
