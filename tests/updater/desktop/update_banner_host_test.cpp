// The whole road in the real app: the banner finds a newer version in the
// manifest, "Update Now" downloads the signed installer, the installer is
// started with its update arguments, and the program exits with 0 while the
// installer goes on. A foreign signature leaves the program running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base64.hpp"
#include "desktop_harness.hpp"
#include "support/test_env.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/test_signing_key.hpp"

namespace zem::test {
namespace update_banner_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clicks "Update Now" once the banner shows it.
constexpr char kProbe[] = R"(
const started = Date.now();
const timer = setInterval(() => {
  const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Update Now");
  if (b) { clearInterval(timer); b.click(); }
  if (Date.now() - started > 120000) clearInterval(timer);
}, 250);
)";

// Works on a copy of the built frontend, so the original stays as it was. The probe is added to
// the copy, which is then packed into the asset blob whose path is returned.
fs::path pack_with_probe(const fs::path& dir) {
  const fs::path copy = dir / "frontend-dist";
  fs::copy(test_source_dir().parent_path() / "frontend" / "dist", copy, fs::copy_options::recursive);
  write_file(copy / "update-probe.js", kProbe);
  std::string index = read_file(copy / "index.html");
  // The probe's tag goes in front of the first module script, so it runs before the frontend's own
  // code. That is why it polls for the button instead of expecting it at once.
  const auto at = index.find("<script type=\"module\"");
  EXPECT_NE(at, std::string::npos);
  index.insert(at, "<script type=\"module\" src=\"./update-probe.js\"></script>\n    ");
  write_file(copy / "index.html", index);
  const fs::path blob = dir / "frontend-assets.bin";
  auto out = run_program({(build_dir() / "tools/asset-gen/asset-gen").string(), copy.string(), blob.string()}, {});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  return blob;
}

// The server's script reads the two strings through this object from the server's thread, without
// a lock, so both must be filled in before the program starts. They are declared before the server
// and so outlive its thread, which is joined when the server is destroyed.
struct Site {
  std::string installer;
  std::string signature;
  ScriptedServer server{[this](const std::string& target, const std::string&) {
    // Matches only the beginning of the target, so whatever value follows "t=" is accepted.
    if (target.rfind("/downloads/latest.json?t=", 0) == 0)
      return ScriptedReply::ok(R"({"version":"2.51.0","url":")" + server.url("/Zemora-Update-Setup.run") +
                               R"(","notes":"Faster start"})");
    if (target == "/Zemora-Update-Setup.run") return ScriptedReply::ok(installer);
    if (target == "/Zemora-Update-Setup.run.sig") return ScriptedReply::ok(signature);
    return ScriptedReply::status(404, "Not Found");
  }};
};

TEST(UpdateBannerHost, UpdateNowRunsTheSignedInstallerAndTheProgramExitsWithZero) {
  TempDir dir;
  const fs::path record = dir / "installer-args";
  TestSigningKey key;
  Site site;
  site.installer = "#!/bin/sh\nparent=$PPID\nwhile kill -0 \"$parent\" 2>/dev/null; do sleep 0.1; done\n"
                   "printf '%s\\n' \"$@\" > '" + record.string() + "'\n";
  // The signature covers the exact bytes of the script, so it has to be made after the text is
  // final.
  site.signature = base64_encode(key.sign(site.installer));
  auto env = app_env(dir.path(), pack_with_probe(dir.path()));
  env["ZEMORA_UPDATE_MANIFEST_URL"] = site.server.url("/downloads/latest.json");
  env["ZEMORA_UPDATE_PUBLIC_KEY"] = key.public_key_base64();

  Child app({app_path().string()}, env);
  EXPECT_EQ(app.wait(90s), std::optional<int>(0)) << read_file(app.output());
  // The record is written only after the parent has ended, so it may appear a little later than
  // the exit seen above.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(record)) << "the installer ran after the program had gone";
  EXPECT_EQ(read_file(record), "/S\n/UPDATE\n/R\n");
  const auto lines = log_lines(dir.path());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "run-event: exit-requested code=Some(0)"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "run-event: prevented exit (staying alive in background/tray)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "run-event: exit"), lines.end());
}

TEST(UpdateBannerHost, AForeignSignatureRunsNothingAndTheProgramStays) {
  TempDir dir;
  const fs::path record = dir / "installer-args";
  // The program gets the public half of the first key while the installer is signed with the
  // second, so the signature is well formed but does not match.
  TestSigningKey key, foreign;
  Site site;
  // This script does not wait for its parent. If it were started it would write the record at
  // once, which the short wait below would catch.
  site.installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
  site.signature = base64_encode(foreign.sign(site.installer));
  auto env = app_env(dir.path(), pack_with_probe(dir.path()));
  env["ZEMORA_UPDATE_MANIFEST_URL"] = site.server.url("/downloads/latest.json");
  env["ZEMORA_UPDATE_PUBLIC_KEY"] = key.public_key_base64();

  Child app({app_path().string()}, env);
  // The signature is fetched once the download is done; give the program a
  // moment after that to run (or not) what it downloaded.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (site.server.requests() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  // Three requests are the manifest, the installer and its signature. The server counts a request
  // before it answers it, so the check of the signature may still be ahead here.
  ASSERT_GE(site.server.requests(), 3u) << read_file(app.output());
  // An empty result means that the program had not exited within the three seconds.
  EXPECT_EQ(app.wait(3s), std::nullopt) << "the program keeps running";
  EXPECT_FALSE(fs::exists(record));
  // The downloaded file must be gone as well, not merely left unstarted.
  EXPECT_FALSE(fs::exists(dir / "run" / "zemora" / "update" / "Zemora-Update-Setup.run"));
}

}  // namespace
}  // namespace update_banner_host_test
}  // namespace zem::test
