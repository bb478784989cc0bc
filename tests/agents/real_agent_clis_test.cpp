// The real agent CLIs, installed by tools/deps/setup.d/50-agent-clis into a
// cache outside the clone: detection finds each and reads its version, and
// an installation through npm from a loopback registry (serving the real
// Gemini package) puts the tool on the rebuilt PATH. No remote service is
// reached.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent_harness.hpp"
#include "core/utf8.hpp"
#include "support/loopback_http.hpp"
#include "support/test_env.hpp"

namespace zem::test {
namespace real_agent_clis_test {
namespace {

// Where the setup script put the tools; read before the test environment
// replaces HOME.
const fs::path kAgentCliDir = [] {
  // A variable that is set but empty counts as unset and falls through to the next choice.
  if (const char* d = std::getenv("ZEM_AGENT_CLI_DIR"); d && *d) return fs::path(d);
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c) return fs::path(c) / "zemora-dev/agent-clis";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/root") / ".cache/zemora-dev/agent-clis";
}();

// "@google/gemini-cli" -> "0.61.0", from the pins the setup installed.
std::string pinned_version(const std::string& package) {
  // The "@" added to the name keeps a package from matching a longer name that starts the same
  // way. The fallback text is no version, so a missing pin makes the comparisons fail.
  std::istringstream pins(read_file(zem::test::test_source_dir() / "../tools/deps/agent-clis.txt"));
  std::string line;
  while (std::getline(pins, line))
    if (line.rfind(package + "@", 0) == 0) return line.substr(package.size() + 1);
  return "<not pinned>";
}

class RealAgentCliTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing installation is reported
  // once with the command that repairs it.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kAgentCliDir / ".pins"))
        << kAgentCliDir << " is missing: run ./zem setup (tools/deps/setup.d/50-agent-clis)";
  }

  // Runs the command line program's invoke command in an isolated environment and returns the last
  // line it printed as JSON. If it printed nothing, the result is a JSON string holding its error
  // output.
  Json invoke(const std::string& name, const Json& args, std::map<std::string, std::string> extra) {
    auto env = isolated_env(dir_.path());
    env["ZEMORA_AGENT_VERSION_PROBE_SECS"] = "120";  // the suites run side by side on few cores
    // The caller's variables go in last, so they win over the isolated defaults and the probe time
    // above.
    for (auto& [k, v] : extra) env[k] = v;
    auto out = run_program({cli_path().string(), "invoke", name, to_json_text(args)}, env);
    auto lines = split_lines(out.out);
    if (lines.empty()) return Json("no answer: " + out.err);
    return Json::parse(lines.back());
  }

  TempDir dir_;
};

TEST_F(RealAgentCliTest, DetectFindsEachToolAndItsVersion) {
  struct Case {
    const char* command;
    const char* executable;
    const char* package;
  } cases[] = {
      {"codex_cli_detect", "codex", "@openai/codex"},
      {"claude_code_cli_detect", "claude", "@anthropic-ai/claude-code"},
      {"gemini_cli_detect", "gemini", "@google/gemini-cli"},
  };
  // Detection is pointed at the cached npm prefix, so the expected paths are that prefix's bin
  // folder plus the executable's name.
  const std::map<std::string, std::string> env = {{"NPM_CONFIG_PREFIX", (kAgentCliDir / "prefix").string()}};
  for (const auto& c : cases) {
    auto answer = invoke(c.command, Json::object(), env);
    ASSERT_TRUE(answer.value("ok", false)) << to_json_text(answer);
    const Json& info = answer["value"];
    EXPECT_EQ(info["installed"], true);
    EXPECT_EQ(info["path"], (kAgentCliDir / "prefix/bin" / c.executable).string());
    // The pin is searched for inside the version text, so a tool may print other words around the
    // number.
    EXPECT_NE(info["version"].get<std::string>().find(pinned_version(c.package)), std::string::npos)
        << c.executable << " printed " << info["version"];
    // The googleAccount key belongs to the Gemini answer alone; the other two must leave it out
    // entirely.
    EXPECT_EQ(info.contains("googleAccount"), std::string(c.executable) == "gemini");
  }
}

// The registry's answers for the one package it holds: its metadata (the
// package's own package.json plus where to fetch it) and its tarball.
class FakeRegistry {
 public:
  // The server has to exist before the metadata is built, because the tarball link contains its
  // address. No client learns that address until the constructor has returned, so no request can
  // meet an empty packument_.
  FakeRegistry()
      : tarball_(read_file(kAgentCliDir / "tarballs/gemini.tgz")),
        server_([this](const FakeRequest& r) { return answer(r); }) {
    Json pack = Json::parse(read_file(kAgentCliDir / "tarballs/gemini.pack.json"));
    Json manifest = Json::parse(read_file(kAgentCliDir / "tarballs/gemini.package.json"));
    // npm checks a download against these digests, so they must come from the pack record of the
    // same tarball that is served.
    manifest["dist"] = {{"tarball", server_.url("/tarballs/gemini.tgz")},
                        {"integrity", pack["integrity"]},
                        {"shasum", pack["shasum"]}};
    Json doc = Json::object();
    doc["name"] = pack["name"];
    doc["dist-tags"] = {{"latest", pack["version"]}};
    doc["versions"] = Json::object();
    // The version is both the key here and the target of the "latest" tag above; npm follows the
    // tag to this entry when no version is asked for.
    doc["versions"][pack["version"].get<std::string>()] = manifest;
    packument_ = to_json_text(doc);
  }
  std::string url() const { return server_.url("/"); }
  int tarball_requests() const { return tarball_requests_.load(); }

 private:
  FakeResponse answer(const FakeRequest& r) {
    FakeResponse resp;
    // Lower case makes %2F and %2f equal, and the comparison also takes the scoped name with a
    // plain slash.
    std::string target = to_lower_ascii(r.target);
    if (target == "/@google%2fgemini-cli" || target == "/@google/gemini-cli") {
      resp.headers = {{"Content-Type", "application/json"}};
      resp.body = packument_;
    } else if (target == "/tarballs/gemini.tgz") {
      ++tarball_requests_;
      resp.headers = {{"Content-Type", "application/octet-stream"}};
      resp.body = tarball_;
    } else {
      resp.status = 404;
      resp.headers = {{"Content-Type", "application/json"}};
      resp.body = R"({"error":"Not found"})";
    }
    return resp;
  }

  std::string tarball_;
  std::string packument_;
  // Atomic because the handler counts while the test thread reads.
  std::atomic<int> tarball_requests_{0};
  // Declared last so that it is built after the members its handler reads and destroyed before
  // them.
  LoopbackHttpServer server_;
};

TEST_F(RealAgentCliTest, InstallPutsTheToolOnTheRebuiltPath) {
  // Must stay alive until invoke returns, since npm fetches from it during the installation.
  FakeRegistry registry;
  // A fresh prefix, so the path in the answer can only come from this installation and not from
  // the cached tools.
  const fs::path prefix = dir_.path() / "global";
  // The empty cache forces a real download. The update check, audit and funding notice are turned
  // off because they add requests or output that have nothing to do with the installation.
  auto answer = invoke("cli_install", {{"tool", "gemini"}},
                       {{"NPM_CONFIG_PREFIX", prefix.string()},
                        {"npm_config_registry", registry.url()},
                        {"npm_config_cache", (dir_.path() / "npm-cache").string()},
                        {"npm_config_update_notifier", "false"},
                        {"npm_config_audit", "false"},
                        {"npm_config_fund", "false"}});
  ASSERT_TRUE(answer.value("ok", false)) << to_json_text(answer);
  const Json& r = answer["value"];
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["tool"], "gemini");
  EXPECT_EQ(r["package"], "@google/gemini-cli");
  EXPECT_EQ(r["path"], (prefix / "bin/gemini").string());
  EXPECT_EQ(r["version"], pinned_version("@google/gemini-cli"));
  EXPECT_NE(r["log"].get<std::string>().find("added 1 package"), std::string::npos) << r["log"];
  // One request shows that the package came from this registry and was fetched only once.
  EXPECT_EQ(registry.tarball_requests(), 1);
}

}  // namespace
}  // namespace real_agent_clis_test
}  // namespace zem::test
