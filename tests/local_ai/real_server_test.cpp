// The real llama-server, as the build installs it beside the program, with
// a tiny model the test writes: it starts, answers, reports and stops.
#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "local_ai/local_runtime.hpp"
#include "local_ai/process_scan.hpp"
#include "local_ai/tiny_gguf.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace real_server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path installed_server() { return test::build_dir() / "resources" / "llama-cpu" / "llama-server"; }

TEST(RealLlamaServer, StartsAnswersAndStopsThroughTheHarness) {
  ASSERT_TRUE(fs::exists(installed_server())) << "the setup hook did not build " << installed_server();
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  // The model lies in the managed folder of the isolated home, so that local_model_list finds it
  // as well as the start.
  const fs::path model = dir / "home" / ".local" / "share" / "com.zemora.desktop" / "local-models" / "tiny.gguf";
  fs::create_directories(model.parent_path());
  test::write_tiny_llama(model);
  EXPECT_GT(fs::file_size(model), 100000u);

  // Builds one request line. The id comes back in the answer and ties the two together.
  auto cmd = [](int id, const char* name, Json args) {
    Json j;
    j["id"] = id;
    j["cmd"] = name;
    j["args"] = std::move(args);
    return j.dump() + "\n";
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  // Each stage pairs a command with the text that marks its answer. Status is asked once while the
  // server runs and once after the stop, so both of its answers are seen.
  auto run = test::run_program_staged(
      {test::cli_path().string(), "session"}, env,
      {{cmd(1, "local_runtime_start", {{"modelPath", model.string()}, {"ctxSize", 512}, {"threads", 2}}),
        {"\"id\":1"}},
       {cmd(2, "local_runtime_status", Json::object()), {"\"id\":2"}},
       {cmd(3, "local_model_list", Json::object()), {"\"id\":3"}},
       {cmd(4, "local_runtime_stop", Json::object()), {"\"id\":4"}},
       {cmd(5, "local_runtime_status", Json::object()), {"\"id\":5"}}},
      deadline);
  ASSERT_FALSE(run.killed) << run.out << run.err;
  std::map<int, Json> answers;
  for (const auto& line : test::split_lines(run.out)) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which
    // is_object() then rejects. Other output between the answers does no harm.
    auto j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  ASSERT_TRUE(answers[1].value("ok", false)) << answers[1].dump() << run.err;
  const int port = answers[1]["value"].get<int>();
  EXPECT_GT(port, 0);
  Json status;
  status["port"] = port;
  status["model_path"] = model.string();
  EXPECT_EQ(answers[2]["value"].dump(), status.dump());
  EXPECT_EQ(answers[3]["value"][0]["file"], "tiny.gguf");
  EXPECT_EQ(answers[4]["value"].dump(), "null");
  EXPECT_EQ(answers[5]["value"].dump(), "null");

  // A server still running when the program ends goes with it.
  run = test::run_program_staged({test::cli_path().string(), "session"}, env,
                                 {{cmd(1, "local_runtime_start", {{"modelPath", model.string()}, {"ctxSize", 512}}),
                                   {"\"id\":1"}}},
                                 std::chrono::steady_clock::now() + 120s);
  // This session sends no stop command, so the server is still running when the input ends.
  ASSERT_NE(run.out.find("\"ok\":true"), std::string::npos) << run.out << run.err;
  // The server may need a moment to die, so the scan is repeated for about 3 seconds. The model
  // path lies in this test's own temporary folder, which keeps other servers from matching.
  bool left = true;
  for (int i = 0; i < 300 && left; ++i) {
    left = test::process_with_argument(model.string());
    if (left) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(left);
}

// Calls start_server directly, without the session program, so that the test can reach the port
// and the child's pid.
TEST(RealLlamaServer, AnswersItsModelListAndLeavesNoProcess) {
  ASSERT_TRUE(fs::exists(installed_server())) << "the setup hook did not build " << installed_server();
  test::TempDir dir;
  test::write_tiny_llama(dir / "tiny.gguf");
  LocalRuntimeState state;
  StartOptions opt;
  opt.program = installed_server();
  // Reports no graphics card, so the model stays on the processor whatever the machine has.
  opt.gpu = [] { return NvidiaGpuInfo{}; };
  // The context of 512 is below the minimum, so server_arguments raises it to 2048.
  auto port = start_server(state, {(dir / "tiny.gguf").string(), 512, 2u, {}}, opt);
  ASSERT_TRUE(port.ok()) << port.message();
  HttpRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(*port) + "/v1/models";
  // A proxy set in the environment must not get a request meant for the loopback address.
  r.no_proxy = true;
  r.timeout = 5s;
  auto res = http_request(r);
  ASSERT_TRUE(res.ok()) << res.message();
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("tiny.gguf"), std::string::npos) << res->body;

  // The model speaks: its tokens are ASCII bytes, so the answer is valid text.
  HttpRequest gen = r;
  gen.method = "POST";
  gen.url = "http://127.0.0.1:" + std::to_string(*port) + "/completion";
  gen.headers = {{"Content-Type", "application/json"}};
  // Eight tokens keep the answer short, and a fixed seed keeps the sampling from varying at
  // random.
  gen.body = R"({"prompt":"Hello","n_predict":8,"seed":1})";
  gen.timeout = 30s;
  auto answer = http_request(gen);
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(answer->status, 200) << answer->body;
  // A body that is not JSON is discarded without an exception, and the check of is_object() then
  // stops before content is looked up.
  auto body = Json::parse(answer->body, nullptr, false);
  EXPECT_TRUE(body.is_object() && body["content"].is_string()) << answer->body;

  // Read before the stop, while the state still holds the server.
  const auto pid = state.server->child->pid();
  ASSERT_TRUE(stop_server(state).ok());
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    // A dead child keeps its /proc entry until it is reaped, so a missing entry shows that it was
    // also waited for.
    gone = !fs::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  // The request that worked before must now fail, since nothing listens on the port any more.
  EXPECT_EQ(http_request(r).ok(), false);
}

}  // namespace
}  // namespace real_server_test
}  // namespace zem::local_ai
