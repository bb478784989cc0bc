// The hand-over through the harness, as the front end calls it: the signed
// installer is started, the command answers, the program exits 0, and the
// installer goes on after the program is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/test_signing_key.hpp"

namespace zem::updater {
namespace update_cli_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateHandOver, InstallerOutlivesTheProgramAndGetsItsArguments) {
  test::TempDir dir;
  const fs::path record = dir / "args";
  // Waits until the program that started it is gone, then records.
  const std::string script = "#!/bin/sh\nparent=$PPID\nwhile kill -0 \"$parent\" 2>/dev/null; do sleep 0.05; done\n"
                             "printf '%s\\n' \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() +
                             ".tmp' '" + record.string() + "'\n";
  test::TestSigningKey key;
  test::ScriptedServer server([&](const std::string& target, const std::string&) {
    if (target == "/Zemora-Update-Setup.run.sig") return test::ScriptedReply::ok(base64_encode(key.sign(script)));
    return test::ScriptedReply::ok(script);
  });

  auto env = test::isolated_env(dir.path());
  env["ZEMORA_UPDATE_PUBLIC_KEY"] = key.public_key_base64();
  const std::string args = to_json_text(Json{{"url", server.url("/Zemora-Update-Setup.run")}});
  const auto start = std::chrono::steady_clock::now();
  auto run = test::run_program({test::cli_path().string(), "invoke", "update_download_and_install", args}, env);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_GE(took, 800ms);  // the pause that lets the installer start before the exit
  auto lines = test::split_lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), R"({"ok":true,"value":null})");
  EXPECT_NE(run.out.find(R"({"event":"zem-update-installing","payload":null})"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("event":"zem-update-progress")"), std::string::npos) << run.out;

  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(test::read_file(record), "/S\n/UPDATE\n/R\n");
}

}  // namespace
}  // namespace update_cli_test
}  // namespace zem::updater
