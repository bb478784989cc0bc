// The download and hand-over against scripted loopback servers, with a real
// signed installer (a small shell script) and a key made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/base64.hpp"
#include "core/folders.hpp"
#include "core/process_flags.hpp"
#include "support/test_env.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/test_signing_key.hpp"
#include "updater/update_install.hpp"

namespace zem::updater {
namespace update_install_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedReply;
using test::ScriptedServer;
using test::TestSigningKey;

// Writes the two variables the updater sets for it to `record`.env, then
// its arguments, one a line, to `record`.
std::string installer_script(const fs::path& record) {
  // The .env file is written first, and the arguments go to a .tmp file that mv then renames to
  // `record`. Because of that order, once `record` exists both files are complete, so a test that
  // polls for `record` can read either of them without meeting a half-written one.
  return "#!/bin/sh\nprintf '%s\\n' \"$ZEM_UPDATE_PID\" \"$ZEM_UPDATE_FROM\" > '" + record.string() + ".env'\n" +
         "printf '%s\\n' \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
         record.string() + "'\n";
}

// What the hooks saw, for the tests to check afterwards. Events are added and read under `mu`,
// since OneDownloadAtATime calls download_and_install from two threads with the same hooks.
struct Recorded {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  std::atomic<int> exits{0};
  // The pauses asked for, in order; none of them is really waited.
  std::vector<std::chrono::milliseconds> sleeps;
};

// Members are built in the order they are declared, so `dir` has to stay ahead of `temp_root` and
// `record`, which are paths inside it. The hooks hold `this`, so a Fixture must stay where it was
// built; the mutex in `rec` already rules out copying and moving it.
struct Fixture {
  test::TempDir dir;
  fs::path temp_root = dir / "tmp";
  fs::path record = dir / "args";
  TestSigningKey key;
  UpdateSettings settings;
  Recorded rec;
  InstallHooks hooks;

  Fixture() {
    // An ASSERT cannot be used in a constructor, so a failure here is recorded and the test still
    // goes on.
    EXPECT_TRUE(ensure_private_dir(temp_root));
    settings.public_key = key.public_key_base64();
    // Kept short because the replies with `hold_open` send nothing after their first bytes, and
    // those downloads end only when this limit runs out.
    settings.stall_limit = 1s;
    hooks.temp_root = temp_root;
    // The event name arrives as a view, so it is copied into a string that can outlive the call.
    hooks.emit = [this](std::string_view e, const Json& p) {
      std::lock_guard lock(rec.mu);
      rec.events.emplace_back(std::string(e), p);
    };
    hooks.request_exit = [this] { rec.exits++; };
    hooks.sleep = [this](std::chrono::milliseconds d) { rec.sleeps.push_back(d); };
  }
  fs::path installer() const { return temp_root / kInstallerFolder / kInstallerName; }
  // Returns a copy made under the lock, in the order the events were sent, so the caller can look
  // at it without holding `mu`.
  std::vector<Json> progress() {
    std::lock_guard lock(rec.mu);
    std::vector<Json> out;
    for (auto& [e, p] : rec.events)
      if (e == "zem-update-progress") out.push_back(p);
    return out;
  }
  // The event counts only when its payload is null; the same name with other content gives false.
  bool installing_sent() {
    std::lock_guard lock(rec.mu);
    for (auto& [e, p] : rec.events)
      if (e == "zem-update-installing" && p.is_null()) return true;
    return false;
  }
  // true when `record` appears within `limit`.
  bool ran_within(std::chrono::milliseconds limit) const {
    // Returns as soon as the file is there, but a check that nothing ran costs the whole `limit`.
    // The last look after the loop catches a file that appeared during the final 20 ms sleep.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(record)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return fs::exists(record);
  }
};

// Serves `payload` at /setup.run (per `reply`) and `signature` at /setup.run.sig.
ScriptedServer::Script installer_site(std::function<ScriptedReply()> reply, std::optional<std::string> signature) {
  // `reply` is called anew for each request to /setup.run. The callables passed in refer to locals
  // of the test, so `script` is declared before the server there and is destroyed after it.
  return [reply = std::move(reply), signature](const std::string& target, const std::string&) {
    if (target == "/setup.run.sig")
      return signature ? ScriptedReply::ok(*signature) : ScriptedReply::status(404, "Not Found");
    if (target == "/setup.run") return reply();
    return ScriptedReply::status(404, "Not Found");
  };
}

TEST(UpdateInstall, SignedInstallerIsRunWithItsUpdateArgumentsAndTheExitIsRequested) {
  Fixture f;
  const std::string script = installer_script(f.record);
  ScriptedServer server(installer_site([&] { return ScriptedReply::ok(script); },
                                       base64_encode(f.key.sign(script))));
  // This flag lives outside the Fixture, and a successful hand-over sets it. Without the reset,
  // the check further down could pass on a value left by an earlier test in the same process.
  quit_requested.store(false);
  auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
  ASSERT_TRUE(got) << got.message();
  EXPECT_TRUE(got->is_null());
  // The installer runs as a process of its own, so download_and_install can return before the
  // script has written anything; its files may be read only after this wait.
  ASSERT_TRUE(f.ran_within(5s));
  EXPECT_EQ(test::read_file(f.record), "/S\n/UPDATE\n/R\n");
  // The setup script waits for this process and finds the installed copy
  // through the folder of its program.
  EXPECT_EQ(test::read_file(f.record.string() + ".env"),
            fmt::format("{}\n{}\n", ::getpid(), fs::read_symlink("/proc/self/exe").parent_path().string()));
  // A small file that arrives at once: one progress event, the final one.
  auto progress = f.progress();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(to_json_text(progress[0]),
            fmt::format(R"({{"downloaded":{0},"total":{0},"pct":100.0}})", script.size()));
  EXPECT_TRUE(f.installing_sent());
  // The one pause went through the hook with its full length, though the test did not wait for it.
  EXPECT_EQ(f.rec.sleeps, std::vector<std::chrono::milliseconds>{800ms});
  EXPECT_TRUE(quit_requested.load());
  EXPECT_EQ(f.rec.exits.load(), 1);
  // The installer is kept (it is running from there), private to this user.
  struct stat st;
  ASSERT_EQ(::stat(f.installer().c_str(), &st), 0);
  // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so the comparison also
  // fails if one of those is set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(f.installer().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(UpdateInstall, WithoutAnnouncedLengthProgressCarriesZeroThenTheLastEventHundred) {
  Fixture f;
  // The script ends with a newline, so the padding is a shell comment line and does not change
  // what runs. It brings the body above 3000 bytes, which makes at least four chunks of up to 1000
  // bytes.
  const std::string script = installer_script(f.record) + std::string(3000, '#') + "\n";
  ScriptedServer server(installer_site(
      [&] {
        ScriptedReply r;
        r.head = "HTTP/1.1 200 OK\r\nConnection: close";  // the body ends when the connection does
        // Chunks after the first come 260 ms apart, longer than the 200 ms between progress
        // events, so at least one event is sent before the last one.
        for (std::size_t i = 0; i < script.size(); i += 1000)
          r.chunks.push_back({i == 0 ? 0ms : 260ms, script.substr(i, 1000)});
        return r;
      },
      f.key.sign(script)));  // raw signature bytes are accepted too
  auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
  ASSERT_TRUE(got) << got.message();
  auto progress = f.progress();
  ASSERT_GE(progress.size(), 2u);
  // Writing `i + 1 < size` leaves out the last event, which alone carries 100, and does not wrap
  // round when the list is empty.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["total"], 0);
    EXPECT_EQ(progress[i]["pct"], 0.0);
    EXPECT_LE(progress[i]["downloaded"].get<std::uint64_t>(), script.size());
  }
  EXPECT_EQ(to_json_text(progress.back()),
            fmt::format(R"({{"downloaded":{},"total":0,"pct":100.0}})", script.size()));
  EXPECT_TRUE(f.ran_within(5s));
}

TEST(UpdateInstall, ProgressIsSentAtMostEvery200msWithThePercentage) {
  Fixture f;
  const std::string script = installer_script(f.record) + std::string(2900, '#') + "\n";
  ScriptedServer server(installer_site(
      [&] {
        // The chunks leave at about 0, 300, 320 and 620 ms. The first falls within the opening 200
        // ms and sends no event, the second sends one, the third comes too soon after it, and the
        // fourth sends the next with the whole size.
        ScriptedReply r;
        r.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(script.size()) + "\r\nConnection: close";
        // A pause, two chunks close together, a pause.
        r.chunks = {{0ms, script.substr(0, 1000)}, {300ms, script.substr(1000, 1000)},
                    {20ms, script.substr(2000, 500)}, {300ms, script.substr(2500)}};
        return r;
      },
      base64_encode(f.key.sign(script))));
  auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
  ASSERT_TRUE(got) << got.message();
  auto progress = f.progress();
  // Two events come from the timing and the third is the closing one, sent even though the second
  // already stood at 100. With a script of 3200 bytes, a first event at 2000 bytes carries 62.5
  // percent.
  ASSERT_EQ(progress.size(), 3u) << to_json_text(Json(progress));
  // The second chunk is past the 200 ms; the third, 20 ms behind it, may be
  // read with it on a busy machine, but never makes an event of its own.
  const auto first = progress[0]["downloaded"].get<std::size_t>();
  EXPECT_TRUE(first == 2000 || first == 2500) << first;
  EXPECT_EQ(progress[0]["total"], script.size());
  EXPECT_NEAR(progress[0]["pct"].get<double>(), static_cast<double>(first) / static_cast<double>(script.size()) * 100, 1e-4);
  EXPECT_EQ(progress[1]["downloaded"], script.size());
  EXPECT_EQ(progress[1]["pct"], 100.0);
  EXPECT_EQ(progress[2]["pct"], 100.0);
}

TEST(UpdateInstall, IncompleteDownloadLeavesNoFile) {
  Fixture f;
  ScriptedServer server(installer_site(
      [&] {
        ScriptedReply r;
        r.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close";
        // The server closes after 600 of the 1000 announced bytes. There is no signature to serve
        // either, but the message is about the length, so that check comes first.
        r.chunks = {{0ms, std::string(600, 'x')}};
        return r;
      },
      std::nullopt));
  auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.message(), "The update download was incomplete (600 of 1000 bytes). Try again.");
  EXPECT_FALSE(fs::exists(f.installer()));
  EXPECT_EQ(f.rec.exits.load(), 0);
  EXPECT_FALSE(f.installing_sent());
}

TEST(UpdateInstall, UnsignedOrForeignSignedInstallerIsDeletedAndNothingRuns) {
  struct Case {
    const char* name;
    // A function rather than a fixed text, because the script contains the path of `record` and
    // the key belongs to the Fixture, and both are new for each case.
    std::function<std::optional<std::string>(const std::string& script, const TestSigningKey& ours)> signature;
    const char* message;
  };
  // A real key of the right kind, so its signature is well formed and can fail only in the
  // comparison with the configured key.
  const TestSigningKey foreign;
  const Case cases[] = {
      {"no signature", [](auto&, auto&) { return std::nullopt; },
       "The downloaded installer failed verification: its signature could not be read (HTTP 404 Not Found). It "
       "was deleted and not run."},
      {"foreign key", [&](const std::string& s, auto&) { return base64_encode(foreign.sign(s)); },
       "The downloaded installer failed verification: the signature does not match the update signing key. It "
       "was deleted and not run."},
      {"other content", [](const std::string& s, const TestSigningKey& k) { return base64_encode(k.sign(s + " ")); },
       "The downloaded installer failed verification: the signature does not match the update signing key. It "
       "was deleted and not run."},
      {"not a signature", [](auto&, auto&) { return std::string("not a signature"); },
       "The downloaded installer failed verification: the signature file does not hold a 64-byte Ed25519 "
       "signature. It was deleted and not run."},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string script = installer_script(f.record);
    ScriptedServer server(installer_site([&] { return ScriptedReply::ok(script); }, c.signature(script, f.key)));
    auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.message(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(f.installer())) << c.name;
    // The file is gone by now, but a script started before the deletion could still write
    // `record`; the wait gives it time to show up.
    EXPECT_FALSE(f.ran_within(300ms)) << c.name;
    EXPECT_EQ(f.rec.exits.load(), 0) << c.name;
    EXPECT_FALSE(f.installing_sent()) << c.name;
  }
}

TEST(UpdateInstall, WithoutARealSigningKeyNothingIsFetched) {
  const char* keys[] = {"", "UPDATER_PUBLIC_KEY_PLACEHOLDER_VALUE", "aGVsbG8=", "not base64 at all"};
  for (const char* k : keys) {
    Fixture f;
    f.settings.public_key = k;
    // The server answers every request with success, so a fetch would show up in the request count
    // instead of failing by itself.
    ScriptedServer server([](const std::string&, const std::string&) { return ScriptedReply::ok("x"); });
    auto got = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
    EXPECT_EQ(got.message(),
              "The update cannot be verified: the setting update_public_key holds no Ed25519 public key, so "
              "nothing is downloaded or run")
        << k;
    EXPECT_EQ(server.requests(), 0u) << k;
  }
  Fixture f;
  // A setting that is absent altogether, as distinct from one holding an unusable text, is refused
  // too.
  f.settings.public_key.reset();
  EXPECT_FALSE(download_and_install(f.settings, "https://h.example/setup.run", f.hooks));
}

TEST(UpdateInstall, RequestFailures) {
  Fixture f;
  // The redirects need the server's port, which is known only once the server exists, while the
  // handler is passed to its constructor. The handler therefore reads this variable, which is
  // filled in before the first request.
  std::atomic<int> port{0};
  ScriptedServer server([&](const std::string& target, const std::string&) {
    if (target == "/error") return ScriptedReply::status(500, "Internal Server Error");
    if (target == "/huge") {
      ScriptedReply r;
      // Only 1000 bytes are ever sent, far below the limit of 1000000, so the refusal has to come
      // from the announced length.
      r.head = "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\nConnection: close";
      r.chunks = {{0ms, std::string(1000, 'x')}};
      return r;
    }
    // After 100 bytes the connection stays open and silent, so the download ends through
    // `stall_limit` and not as an incomplete one.
    if (target == "/stall") {
      ScriptedReply r;
      r.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close";
      r.chunks = {{0ms, std::string(100, 'x')}};
      r.hold_open = true;
      return r;
    }
    // /hop<n> redirects n more times.
    const int n = std::stoi(target.substr(4));
    // The number after "/hop" goes down by one at each step. From /hop6, five redirects lead to
    // /hop1, and the sixth, to /hop0, is the one refused.
    return ScriptedReply::redirect("http://127.0.0.1:" + std::to_string(port.load()) + "/hop" + std::to_string(n - 1));
  });
  port = server.port();
  f.settings.max_bytes = 1'000'000;

  struct Case {
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {server.url("/error"), "Download failed: HTTP 500 Internal Server Error"},
      {server.url("/huge"), "Download failed: the update is larger than 1000000 bytes (setting update_max_bytes)"},
      {server.url("/stall"), "Download stream error: Timeout was reached"},
      {server.url("/hop6"), "Download request failed: more than 5 redirects"},
      {"http://updates.example.invalid/setup.run", "Download request failed: only https addresses are accepted for updates"},
  };
  // The cases share one Fixture, so each failed download must also free the place for the next;
  // otherwise the next message would be that a download is already in progress.
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto got = download_and_install(f.settings, c.url, f.hooks);
    ASSERT_FALSE(got) << c.url;
    EXPECT_EQ(got.message(), c.message) << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.url;
    EXPECT_FALSE(fs::exists(f.installer())) << c.url;
  }
  EXPECT_EQ(f.rec.exits.load(), 0);
}

TEST(UpdateInstall, OneDownloadAtATime) {
  Fixture f;
  ScriptedServer server([](const std::string&, const std::string&) {
    ScriptedReply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close";
    r.chunks = {{0ms, std::string(10, 'x')}};
    r.hold_open = true;
    return r;
  });
  // This download gets 10 of 1000 bytes and then hangs until `stall_limit`, which keeps it in
  // progress while the second call is made. Its own result is a failure of no interest here.
  std::thread first([&] { (void)download_and_install(f.settings, server.url("/setup.run"), f.hooks); });
  while (server.requests() == 0) std::this_thread::sleep_for(10ms);
  // Made only after the server has counted a request, so the first download is certainly under
  // way.
  auto second = download_and_install(f.settings, server.url("/setup.run"), f.hooks);
  first.join();
  EXPECT_EQ(second.message(), "An update download is already in progress.");
  // The second call was turned away before it sent any request.
  EXPECT_EQ(server.requests(), 1u);
}

}  // namespace
}  // namespace update_install_test
}  // namespace zem::updater
