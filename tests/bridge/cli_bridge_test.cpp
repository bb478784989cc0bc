// The bridge commands through the real harness binary.
#include <gtest/gtest.h>

#include "bridge/bridge_test_support.hpp"

namespace zem::test {
namespace cli_bridge_test {
using namespace zem::bridge;
namespace {

namespace fs = std::filesystem;

// Each command runs as its own process, so the bridge is judged by the exit code, the printed JSON
// and the port file under the isolated home.
TEST(BridgeHarness, StartInfoAndStopThroughZemoraCli) {
  TempDir tmp;
  auto env = isolated_env(tmp.path());
  env["ZEMORA_BRIDGE_PORT"] = std::to_string(unused_port());
  const fs::path port_file = tmp / "home/.local/share/com.zemora.desktop/corvanta-background-port";

  // Nothing has been started yet: the value is null, but the command still succeeds.
  auto info = run_program({cli_path().string(), "invoke", "creative_bridge_info"}, env);
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.out, "{\"ok\":true,\"value\":null}\n");

  auto started = run_program({cli_path().string(), "invoke", "creative_bridge_start", R"({"imagePort":8188})"}, env);
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  // Parsing just the last line lets other output come before the answer.
  Json answer = *parse_json(split_lines(started.out).back());
  EXPECT_EQ(answer["value"]["port"], std::stoi(env["ZEMORA_BRIDGE_PORT"]));
  EXPECT_EQ(answer["value"]["token"].get<std::string>().size(), 48u);
  // The file holds the imagePort given to start, not the port the bridge itself listens on.
  EXPECT_EQ(read_file(port_file), "8188");

  auto stopped = run_program({cli_path().string(), "invoke", "creative_bridge_stop"}, env);
  EXPECT_EQ(stopped.out, "{\"ok\":true,\"value\":null}\n");
  EXPECT_FALSE(fs::exists(port_file));
}

}  // namespace
}  // namespace cli_bridge_test
}  // namespace zem::test
