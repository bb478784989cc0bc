// The whole road on a real installed copy: the installer is made from this
// build by the project's packer (once as the installed version, once as a
// newer one with a bumped version file), the older one is installed into a
// folder of the test, and the installed copy's own command session fetches
// the manifest from a fake update site and runs the update. A tampered
// installer is refused and leaves the copy as it was; the signed one
// replaces it after the session has quit, removes the old copy and starts
// the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "support/test_env.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/installer_fixture.hpp"
#include "updater/test_signing_key.hpp"

namespace zem::test {
namespace installer_e2e_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kNewVersion[] = "2.51.0";

ProcessOutput run_checked(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  auto out = run_program(argv, env);
  EXPECT_EQ(out.exit_code, 0) << argv[0] << " " << argv[1] << "\n" << out.out << out.err;
  return out;
}

std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    names.insert(fs::relative(it->path(), root).string());
  return names;
}

// The answers of a command session fed `requests`, by id.
std::map<int, Json> session_answers(const fs::path& cli, const std::vector<Json>& requests,
                                    const std::map<std::string, std::string>& env, std::string* events) {
  std::string input;
  for (const auto& r : requests) input += to_json_text(r) + "\n";
  auto run = run_program({cli.string(), "session"}, env, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::map<int, Json> answers;
  for (const auto& line : split_lines(run.out)) {
    auto msg = parse_json(line);
    if (!msg) continue;
    if (msg->contains("id") && (*msg)["id"].is_number_integer()) answers[(*msg)["id"].get<int>()] = *msg;
    else if (events) *events += line + "\n";
  }
  return answers;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(InstallerEndToEnd, AnInstalledCopyRefusesATamperedInstallerAndUpdatesItselfFromTheSignedOne) {
  TempDir dir;
  auto env = isolated_env(dir.path());  // no DISPLAY: the restarted program ends at once
  TestSigningKey key;
  const fs::path key_file = dir / "signing-key.pem";
  write_file(key_file, key.private_key_pem());
  ::chmod(key_file.c_str(), 0600);

  // The installed version and a newer one: the same programs, another
  // version file. Packed fast; the shipped installer uses gzip's best.
  const auto packer = make_installer().string();
  run_checked({packer, "stage", "--build", build_dir().string(), "--source", source_dir().string(), "--version",
               ZEM_VERSION, (dir / "stage-old").string()},
              env);
  run_checked({packer, "pack", "--complevel", "1", (dir / "stage-old").string(), (dir / "Zemora-Setup-old.run").string()},
              env);
  fs::copy(dir / "stage-old", dir / "stage-new", fs::copy_options::recursive);
  write_file(dir / "stage-new" / "VERSION", std::string(kNewVersion) + "\n");
  const fs::path signed_installer = dir / "site" / (std::string("Zemora-Setup-") + kNewVersion + ".run");
  auto packed = run_checked({packer, "pack", "--complevel", "1", "--key", key_file.string(),
                             (dir / "stage-new").string(), signed_installer.string()},
                            env);
  EXPECT_NE(packed.out.find("update_public_key: "), std::string::npos) << packed.out;

  // Installed as a user does, into a folder of its own.
  const fs::path prefix = dir / "opt" / "zemora";
  auto installed = run_checked({(dir / "Zemora-Setup-old.run").string(), "--", "--prefix", prefix.string()}, env);
  ASSERT_EQ(read_file(prefix / "current" / "VERSION"), std::string(ZEM_VERSION) + "\n") << installed.out;
  const fs::path old_copy = fs::canonical(prefix / "current");
  const fs::path cli = prefix / "current" / "zemora-cli";
  ASSERT_EQ(::access(cli.c_str(), X_OK), 0);

  const std::string genuine = read_file(signed_installer);
  const std::string signature = read_file(signed_installer.string() + ".sig");
  std::string tampered = genuine;
  tampered[tampered.size() / 2] ^= 0x20;
  ScriptedServer site([&](const std::string& target, const std::string&) {
    if (target.rfind("/downloads/latest.json?t=", 0) == 0)
      return ScriptedReply::ok(R"({"version":")" + std::string(kNewVersion) + R"(","url":")" +
                               site.url("/Zemora-Setup.run") + R"("})");
    if (target == "/Zemora-Setup.run") return ScriptedReply::ok(genuine);
    if (target == "/tampered/Zemora-Setup.run") return ScriptedReply::ok(tampered);
    if (target == "/Zemora-Setup.run.sig" || target == "/tampered/Zemora-Setup.run.sig")
      return ScriptedReply::ok(signature);
    return ScriptedReply::status(404, "Not Found");
  });
  auto app_env = env;
  app_env["ZEMORA_UPDATE_MANIFEST_URL"] = site.url("/downloads/latest.json");
  app_env["ZEMORA_UPDATE_PUBLIC_KEY"] = key.public_key_base64();

  // The manifest the installed copy reads names the newer version.
  const Json fetch = {{"id", 1}, {"cmd", "update_fetch_manifest"}, {"args", Json::object()}};
  auto answers = session_answers(cli, {fetch}, app_env, nullptr);
  ASSERT_EQ(answers[1].value("ok", false), true) << to_json_text(answers[1]);
  EXPECT_EQ(answers[1]["value"]["version"], kNewVersion);

  // A tampered installer: refused, deleted, nothing run, the copy as it was.
  const auto before = tree(prefix);
  const std::string log_before = read_file(prefix / "install.log");
  const Json bad = {{"id", 2}, {"cmd", "update_download_and_install"},
                    {"args", {{"url", site.url("/tampered/Zemora-Setup.run")}}}};
  answers = session_answers(cli, {bad}, app_env, nullptr);
  EXPECT_EQ(answers[2].value("ok", true), false);
  EXPECT_EQ(answers[2].value("error", ""),
            "The downloaded installer failed verification: the signature does not match the update signing key. It "
            "was deleted and not run.");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(tree(prefix), before);
  EXPECT_EQ(fs::canonical(prefix / "current"), old_copy);
  EXPECT_EQ(read_file(prefix / "install.log"), log_before) << "no installer ran";
  EXPECT_FALSE(fs::exists(fs::path(app_env["XDG_RUNTIME_DIR"]) / "zemora/update/Zemora-Update-Setup.run"));

  // The signed one: the session answers, quits, and the installer replaces
  // the copy it ran from.
  const Json good = {{"id", 3}, {"cmd", "update_download_and_install"}, {"args", {{"url", site.url("/Zemora-Setup.run")}}}};
  std::string events;
  answers = session_answers(cli, {good}, app_env, &events);
  ASSERT_EQ(answers[3].value("ok", false), true) << to_json_text(answers[3]);
  EXPECT_NE(events.find(R"({"event":"zem-update-installing","payload":null})"), std::string::npos) << events;

  const fs::path new_version_file = prefix / "current" / "VERSION";
  ASSERT_TRUE(wait_for(
      [&] {
        std::error_code ec;
        return fs::canonical(prefix / "current", ec) != old_copy && !ec;
      },
      90s))
      << read_file(prefix / "install.log");
  EXPECT_EQ(read_file(new_version_file), std::string(kNewVersion) + "\n");
  const fs::path new_copy = fs::canonical(prefix / "current");
  EXPECT_EQ(new_copy.parent_path(), fs::canonical(prefix));
  EXPECT_TRUE(wait_for([&] { return !fs::exists(old_copy); }, 10s)) << "the old copy is removed";
  const std::string log = read_file(prefix / "install.log");
  EXPECT_NE(log.find(std::string("Zemora ") + kNewVersion + " is installed in " + new_copy.string()), std::string::npos)
      << log;

  // Restarted: the new copy's program starts (and, without a display, ends
  // after its first log lines).
  const fs::path startup_log = fs::path(app_env["XDG_RUNTIME_DIR"]) / "zemora" / "zemora-startup.log";
  EXPECT_TRUE(wait_for(
      [&] {
        std::error_code ec;
        return fs::exists(startup_log, ec) &&
               read_file(startup_log).find("exe=" + (new_copy / "zemora").string()) != std::string::npos;
      },
      30s))
      << log;
  // The launcher the first installation wrote starts whatever is current.
  EXPECT_NE(read_file(fs::path(env["HOME"]) / ".local/bin/zemora").find((prefix / "current/zemora").string()),
            std::string::npos);
  // Let the restarted program finish before the folder goes.
  wait_for([&] { return read_file(startup_log).find("builder: build failed") != std::string::npos; }, 10s);
}

}  // namespace
}  // namespace installer_e2e_test
}  // namespace zem::test
