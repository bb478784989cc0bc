/*
 * Connects to MCP servers over their standard streams and checks the handshake, tool calls,
 * timeouts and clean-up. Most tests start a Python fixture whose mode argument selects how it
 * behaves; the last suite starts real npm servers with node. Tests go through the harness's
 * commands, and look into McpState just to learn a server's pid. A server stays registered under
 * its trimmed name until it is disconnected or replaced, so tests use distinct names where servers
 * live side by side.
 */
#include "tools/mcp_client.hpp"

#include <gtest/gtest.h>

#include "core/process_tree.hpp"
#include "support/test_env.hpp"
#include "tools_harness.hpp"

namespace zem {
namespace mcp_client_test {
using namespace zem::tools;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;

std::string fixture() { return (zem::test::test_source_dir() / "tools/fixtures/mcp_fixture_server.py").string(); }

// A zombie counts as gone: it no longer runs and merely waits to be reaped.
bool gone(pid_t pid) {
  auto info = read_process_info(pid);
  return !info || info->state == 'Z';
}

// Polls for at most 150 x 20 ms, about 3 seconds, for processes whose end the client does not wait
// for; the last check decides the result.
bool wait_gone(pid_t pid) {
  for (int i = 0; i < 150 && !gone(pid); ++i) std::this_thread::sleep_for(20ms);
  return gone(pid);
}

class McpTest : public ::testing::Test {
 protected:
  // Two seconds keep the timeout tests short. The expected error texts quote this value, so a
  // change here must be made there too.
  McpTest() : h_(JsonMap{{"mcp_handshake_timeout_secs", 2}, {"mcp_tool_call_timeout_secs", 2}}) {}

  Answer connect_fixture(const std::string& name, const std::string& mode, const std::string& log = "") {
    Json args = Json::array({fixture(), mode});
    // The log argument is left out when empty, so the fixture sees either two or three arguments,
    // counting its own script.
    if (!log.empty()) args.push_back(log);
    return h_.call("mcp_connect", {{"name", name}, {"command", "python3"}, {"args", args}});
  }
  Answer call_tool(const std::string& server, Json args) {
    return h_.call("mcp_call_tool", {{"server", server}, {"tool", "echo"}, {"args", std::move(args)}});
  }
  // Looks the pid up under the state's lock, as commands may change the server map meanwhile. An
  // unknown name gives -1, so callers should ask only after a successful connect.
  pid_t server_pid(const std::string& name) {
    auto& state = *h_.app().states().get<McpState>();
    std::lock_guard lock(state.mu);
    auto it = state.servers.find(name);
    return it == state.servers.end() ? -1 : static_cast<pid_t>(it->second->child->pid());
  }

  test::TempDir tmp_;
  test::ToolsHarness h_;
};

TEST_F(McpTest, LauncherAndNameChecks) {
  // Launchers are matched exactly after trimming: case, an .exe ending or a full path is enough
  // for a refusal. " py " passes that check and fails at the lookup, so this row needs a machine
  // without py on its PATH.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"name", "  "}, {"command", "npx"}}, "MCP server name is required"},
      {{{"name", "a"}, {"command", "NPX"}}, "Command 'NPX' is not allowed. Allowed launchers: npx, node, python, python3, py, uvx"},
      {{{"name", "a"}, {"command", "node.exe"}}, "Command 'node.exe' is not allowed. Allowed launchers: npx, node, python, python3, py, uvx"},
      {{{"name", "a"}, {"command", "/usr/bin/node"}}, "Command '/usr/bin/node' is not allowed. Allowed launchers: npx, node, python, python3, py, uvx"},
      {{{"name", "a"}, {"command", " py "}}, "py not found. Install it and ensure it's on PATH."},
      {{{"name", "a"}}, "invalid args `command` for command `mcp_connect`: command mcp_connect missing required key command"},
  };
  for (auto& c : cases) {
    auto a = h_.call("mcp_connect", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_EQ(call_tool("nobody", nullptr).error, "MCP server 'nobody' is not connected");
  // Listing the tools of an unknown server gives an empty list, while calling one is an error.
  auto list = h_.call("mcp_list_tools", {{"server", "nobody"}});
  EXPECT_EQ(to_json_text(list.value), "[]");
  // Disconnecting is idempotent: an unknown name gives null each time.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(h_.call("mcp_disconnect", {{"name", "nobody"}}).value.is_null());
}

TEST_F(McpTest, WireFormatBannersAndOutOfOrderReplies) {
  auto log = (tmp_ / "lines").string();
  auto a = connect_fixture("  fix  ", "normal", log);
  ASSERT_TRUE(a.ok) << a;
  // Tool descriptions come back with members in ascending key order.
  EXPECT_EQ(to_json_text(a.value),
            R"([{"description":"Echoes","inputSchema":{"alpha":2,"type":"object","zeta":1},"name":"echo"}])");

  auto null_args = call_tool("fix", nullptr);
  ASSERT_TRUE(null_args.ok) << null_args;
  EXPECT_EQ(to_json_text(null_args.value), R"({"echo":null})");

  // Two calls in flight, the first answered last.
  auto slow = h_.start("mcp_call_tool", {{"server", "fix"}, {"tool", "echo"}, {"args", {{"delay", 0.5}, {"n", 1}}}});
  // Gives the slow request time to be sent first. The fixture holds its reply for half a second,
  // so the fast reply overtakes it, and pairing replies by arrival instead of by id would swap the
  // results.
  std::this_thread::sleep_for(50ms);
  auto fast = call_tool("fix", {{"n", 2}, {"b", {{"z", 1}, {"a", 2}}}});
  ASSERT_TRUE(fast.ok) << fast;
  EXPECT_EQ(to_json_text(fast.value), R"({"echo":{"b":{"a":2,"z":1},"n":2}})");
  ASSERT_EQ(slow.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(slow.get().value["echo"]["n"], 1);

  auto lines = test::split_lines(test::read_file(log));
  // Stops here if the log is short, since the checks below index the first four lines. They pin
  // the order of the handshake: initialize, the notification without an id, tools/list, then the
  // first call, with ids counting 1, 2, 3.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"zemora","version":"1.7.0"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(lines[3], R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":null,"name":"echo"}})");

  // The name was trimmed; an untrimmed one matches nothing.
  EXPECT_EQ(call_tool("  fix  ", nullptr).error, "MCP server '  fix  ' is not connected");
  EXPECT_TRUE(h_.call("mcp_disconnect", {{"name", "fix"}}).ok);
  EXPECT_EQ(call_tool("fix", nullptr).error, "MCP server 'fix' is not connected");
}

TEST_F(McpTest, HostileServers) {
  struct Case {
    std::string mode, error;
  } failures[] = {
      {"string-ids", "MCP initialize failed: MCP request 'initialize' timed out after 2s."},
      {"error-no-message", "MCP initialize failed: MCP error"},
      {"error-message", "MCP initialize failed: nope"},
      {"exit-handshake", "MCP initialize failed: MCP server closed the connection before responding."},
  };
  for (const auto& c : failures) {
    auto start = std::chrono::steady_clock::now();
    auto a = connect_fixture("h", c.mode);
    EXPECT_FALSE(a.ok) << c.mode;
    EXPECT_EQ(a.error, c.error);
    // The closed connection itself must end the wait; reaching two seconds would mean that the
    // timeout did it.
    if (c.mode == "exit-handshake") EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  // Four failed handshakes must leave no server registered.
  EXPECT_TRUE(h_.call("mcp_list_tools").value.empty());

  // The last reply without a line end still counts; afterwards the server
  // is gone and a call says so at once.
  auto no_newline = connect_fixture("nonl", "no-newline");
  ASSERT_TRUE(no_newline.ok) << no_newline;
  auto after = call_tool("nonl", nullptr);
  EXPECT_FALSE(after.ok);
  // Either error is right: the write may hit the closed pipe, or the client may notice the end of
  // the output first.
  EXPECT_TRUE(after.error.rfind("Failed to write to MCP server: ", 0) == 0 ||
              after.error == "MCP server closed the connection before responding.")
      << after.error;

  // A server that stops reading cannot hang a request: a large one times
  // out while it is being written, and the connection still answers.
  auto stuck = connect_fixture("stuck", "stop-reading");
  ASSERT_TRUE(stuck.ok) << stuck;
  auto start = std::chrono::steady_clock::now();
  // 4u << 20 is 4 MiB, far more than a pipe holds, so the write cannot finish while the server is
  // not reading. The 4-second bound leaves room over the 2-second timeout but still catches a wait
  // that starts over.
  auto big = call_tool("stuck", {{"blob", std::string(4u << 20, 'x')}});
  EXPECT_EQ(big.error, "MCP request 'tools/call' timed out after 2s.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(call_tool("stuck", nullptr).error, "MCP request 'tools/call' timed out after 2s.");
  EXPECT_TRUE(h_.call("mcp_disconnect", {{"name", "stuck"}}).ok);
}

TEST(McpNoise, InvalidUtf8AndOverlongLinesAreSkipped) {
  test::ToolsHarness h;  // the usual 15-second handshake: 65 MiB take a moment
  auto a = h.call("mcp_connect", {{"name", "noisy"}, {"command", "python3"}, {"args", {fixture(), "noisy"}}});
  ASSERT_TRUE(a.ok) << a;
  // The one real tool must come through despite the noise.
  EXPECT_EQ(a.value.size(), 1u);
  EXPECT_TRUE(h.call("mcp_disconnect", {{"name", "noisy"}}).ok);
}

TEST_F(McpTest, TerminationLeavesNoOrphanAndReconnectReplaces) {
  auto log = (tmp_ / "fork").string();
  auto a = connect_fixture("forks", "fork-child", log);
  ASSERT_TRUE(a.ok) << a;
  auto words = test::split_lines(test::read_file(log));
  ASSERT_FALSE(words.empty());
  // The fixture's first log line carries its child's pid after a six-character prefix.
  pid_t grandchild = std::stoi(words[0].substr(6));
  pid_t first = server_pid("forks");
  EXPECT_FALSE(gone(grandchild));

  // Reconnecting under the name replaces the old server, which is gone
  // when the call returns.
  auto again = connect_fixture("forks", "normal");
  ASSERT_TRUE(again.ok) << again;
  // The server itself must be gone at once, without polling; its child may take a moment longer,
  // hence wait_gone.
  EXPECT_TRUE(gone(first));
  EXPECT_TRUE(wait_gone(grandchild)) << "the server's child outlived it";
  pid_t second = server_pid("forks");
  EXPECT_NE(second, first);

  auto b = connect_fixture("other", "normal");
  ASSERT_TRUE(b.ok) << b;
  auto all = h_.call("mcp_list_tools");
  ASSERT_EQ(all.value.size(), 2u);
  std::set<std::string> servers;
  for (const auto& t : all.value) {
    servers.insert(t["server"].get<std::string>());
    // Members are in ascending order, so the first key is "description" and the added "server"
    // sorts after "name" instead of standing in front.
    auto it = t.begin();
    EXPECT_EQ(it.key(), "description");  // "server" keeps the ascending order
  }
  EXPECT_EQ(servers, (std::set<std::string>{"forks", "other"}));

  EXPECT_TRUE(h_.call("mcp_disconnect", {{"name", "forks"}}).ok);
  EXPECT_TRUE(wait_gone(second));
  // Just the tool of "other" remains, so disconnecting one server leaves its neighbour alone.
  EXPECT_EQ(h_.call("mcp_list_tools").value.size(), 1u);
}

// Real servers from npm, started with node and their entry scripts.
class RealMcpServers : public ::testing::Test {
 protected:
  static std::string entry(const std::string& package) {
    return (test::tools_test_deps() / "@modelcontextprotocol" / package / "dist/index.js").string();
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing packages show up as a
    // failure with the remedy, not as a silent skip.
    if (!fs::exists(entry("server-everything"))) GTEST_FAIL() << "run tools/deps/setup.d/50-tools";
  }
  test::TempDir tmp_;
  test::ToolsHarness h_;
};

TEST_F(RealMcpServers, ConnectListCallDisconnect) {
  auto everything = h_.call("mcp_connect", {{"name", "everything"}, {"command", "node"},
                                            {"args", {entry("server-everything")}}});
  ASSERT_TRUE(everything.ok) << everything;
  bool has_echo = false;
  for (const auto& t : everything.value) has_echo |= t["name"] == "echo";
  EXPECT_TRUE(has_echo);
  auto echoed = h_.call("mcp_call_tool", {{"server", "everything"}, {"tool", "echo"}, {"args", {{"message", "hi there"}}}});
  ASSERT_TRUE(echoed.ok) << echoed;
  EXPECT_NE(to_json_text(echoed.value).find("hi there"), std::string::npos);

  // The server gets this folder as its argument and the call names it again, so both use the
  // resolved path and a symlink cannot make them differ.
  auto dir = fs::canonical(tmp_.path());
  test::write_file(dir / "note.txt", "hello");
  auto files = h_.call("mcp_connect", {{"name", "files"}, {"command", " node "},
                                       {"args", {entry("server-filesystem"), dir.string()}}});
  ASSERT_TRUE(files.ok) << files;
  auto listing = h_.call("mcp_call_tool", {{"server", "files"}, {"tool", "list_directory"}, {"args", {{"path", dir.string()}}}});
  ASSERT_TRUE(listing.ok) << listing;
  EXPECT_NE(to_json_text(listing.value).find("note.txt"), std::string::npos);

  auto only = h_.call("mcp_list_tools", {{"server", "files"}});
  EXPECT_EQ(only.value.size(), files.value.size());
  // "server" is added when the tools of all servers are listed, where it tells them apart; a list
  // for one server leaves it out.
  EXPECT_FALSE(only.value[0].contains("server"));

  // Reconnect under the same name replaces it.
  auto again = h_.call("mcp_connect", {{"name", "files"}, {"command", "node"},
                                       {"args", {entry("server-filesystem"), dir.string()}}});
  ASSERT_TRUE(again.ok) << again;
  // The sum shows a replacement: had the old "files" entry stayed, its tools would be counted
  // twice.
  EXPECT_EQ(h_.call("mcp_list_tools").value.size(), everything.value.size() + files.value.size());
  for (const char* name : {"everything", "files"}) EXPECT_TRUE(h_.call("mcp_disconnect", {{"name", name}}).ok);
  EXPECT_TRUE(h_.call("mcp_list_tools").value.empty());
}

}  // namespace
}  // namespace mcp_client_test
}  // namespace zem
