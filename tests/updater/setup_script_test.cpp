// The installer's setup script (tools/installer/setup.sh) on folders laid
// out as the installer leaves them after unpacking: a first installation,
// an update with the switches the updater passes, the wait for the running
// copy, and every refusal leaving the installed copy as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/test_env.hpp"
#include "updater/installer_fixture.hpp"

namespace zem::test {
namespace setup_script_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notes each start, with the version of the copy it was started from, in
// $HOME/started.
constexpr char kProgram[] = "#!/bin/sh\ncat \"$(dirname \"$0\")/VERSION\" >> \"$HOME/started\"\n";

struct Site {
  TempDir dir;
  std::map<std::string, std::string> env = isolated_env(dir.path());
  fs::path home = env["HOME"];
  fs::path prefix = dir / "apps" / "zemora";

  ProcessOutput setup(const fs::path& unpacked, std::vector<std::string> args,
                      const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argv{(unpacked / "setup.sh").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env;
    for (const auto& [k, v] : extra) e[k] = v;
    return run_program(argv, e);
  }
  ProcessOutput install(const std::string& version, const std::string& program = kProgram) {
    auto out = setup(unpacked_installer(dir.path(), version, program), {"--prefix", prefix.string()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out;
  }
  fs::path current() const { return fs::canonical(prefix / "current"); }
  std::string installed_version() const { return read_file(prefix / "current" / "VERSION"); }
  // Every name in the prefix, with a copy's files one level down.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::exists(prefix, ec)) return names;
    for (auto it = fs::recursive_directory_iterator(prefix); it != fs::recursive_directory_iterator(); ++it)
      names.insert(fs::relative(it->path(), prefix).string());
    return names;
  }
  // Every path under the test's folder but the unpacked installers and what
  // the programs write (the log's content, the record of starts).
  std::set<std::string> tree() const {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), dir.path()).string();
      if (rel.rfind("unpacked-", 0) == 0 || rel == "home/started") continue;
      names.insert(rel);
    }
    return names;
  }
  std::string started() const {
    std::error_code ec;
    return fs::exists(home / "started", ec) ? read_file(home / "started") : "";
  }
  // What a restarted copy writes, once it has (the start is detached).
  std::string started_within(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (started().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return started();
  }
};

TEST(SetupScript, FirstInstallationLaysOutTheCopyTheLauncherAndTheMenuEntry) {
  Site s;
  auto out = s.install("1.0.0");
  EXPECT_NE(out.out.find("zemora-setup: installing Zemora 1.0.0 into " + s.prefix.string()), std::string::npos);
  EXPECT_EQ(s.installed_version(), "1.0.0\n");
  const fs::path copy = s.current();
  EXPECT_EQ(copy.parent_path(), s.prefix);
  EXPECT_EQ(copy.filename().string().rfind("app-1.0.0.", 0), 0u) << copy;
  EXPECT_EQ(fs::read_symlink(s.prefix / "current"), copy.filename()) << "a link within the prefix";
  EXPECT_EQ(read_file(copy / "share" / "notes.txt"), "Zemora 1.0.0\n");
  EXPECT_EQ(read_file(s.home / ".local/bin/zemora"),
            "#!/bin/sh\n# Zemora launcher (made by its installer)\nexec '" + (s.prefix / "current/zemora").string() +
                "' \"$@\"\n");
  EXPECT_EQ(::access((s.home / ".local/bin/zemora").c_str(), X_OK), 0);
  const std::string entry = read_file(s.home / ".local/share/applications/com.zemora.desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"" + (s.prefix / "current/zemora").string() + "\" %F\n"), std::string::npos) << entry;
  EXPECT_NE(read_file(s.prefix / "install.log").find("Zemora 1.0.0 is installed in " + copy.string()), std::string::npos);
  // The launcher starts the installed copy.
  EXPECT_EQ(run_program({(s.home / ".local/bin/zemora").string()}, s.env).exit_code, 0);
  EXPECT_EQ(s.started(), "1.0.0\n");
}

TEST(SetupScript, TheUpdatersSwitchesAreSilentUpdateAndRestartLikeTheLongOnes) {
  const std::vector<std::string> spellings[] = {{"/S", "/UPDATE", "/R"}, {"--silent", "--update", "--restart"}};
  for (const auto& args : spellings) {
    Site s;
    s.install("1.0.0");
    const fs::path old_copy = s.current();
    // An update finds the installed copy through the folder of the program
    // that started it.
    auto out = s.setup(unpacked_installer(s.dir.path(), "2.0.0", kProgram), args,
                       {{"ZEM_UPDATE_FROM", old_copy.string()}, {"ZEM_UPDATE_PID", "999999999"}});
    ASSERT_EQ(out.exit_code, 0) << args[0] << out.err;
    EXPECT_EQ(out.out, "") << args[0] << ": silent";
    EXPECT_EQ(s.installed_version(), "2.0.0\n") << args[0];
    EXPECT_FALSE(fs::exists(old_copy)) << args[0] << ": the old copy is removed";
    EXPECT_EQ(s.started_within(5s), "2.0.0\n") << args[0] << ": the new copy was started";
    EXPECT_FALSE(fs::exists(s.home / ".local/opt/zemora")) << args[0] << ": not the default prefix";
    std::set<std::string> tops;
    for (const auto& e : fs::directory_iterator(s.prefix)) tops.insert(e.path().filename().string());
    EXPECT_EQ(tops, (std::set<std::string>{".install.lock", ".zemora-prefix", "current", "install.log",
                                           s.current().filename().string()}))
        << args[0];
  }
  Site s;
  auto out = s.setup(unpacked_installer(s.dir.path(), "1.0.0", kProgram), {"/X"});
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.err, "zemora-setup: unknown option: /X (--help lists the options)\n");
  EXPECT_FALSE(fs::exists(s.prefix));
}

TEST(SetupScript, AnUpdateWaitsUntilNothingRunsFromTheInstalledCopy) {
  Site s;
  // The installed program is a real executable, so that a running copy is
  // seen by its program's path.
  s.install("1.0.0", read_file("/bin/sleep"));
  const fs::path old_copy = s.current();
  Background running({(s.prefix / "current" / "zemora").string(), "1.5"}, s.env);
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  auto out = s.setup(unpacked_installer(s.dir.path(), "2.0.0", read_file("/bin/sleep")),
                     {"--update", "--prefix", s.prefix.string()});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_NE(out.out.find(fmt::format("zemora-setup: waiting for Zemora to quit (process {})", running.pid())),
            std::string::npos)
      << out.out;
  EXPECT_EQ(s.installed_version(), "2.0.0\n");
  EXPECT_FALSE(fs::exists(old_copy));

  // One that does not quit in time: nothing changes, nothing is restarted.
  const fs::path copy = s.current();
  const auto before = s.listing();
  Background stuck({(s.prefix / "current" / "zemora").string(), "30"}, s.env);
  std::this_thread::sleep_for(100ms);
  out = s.setup(unpacked_installer(s.dir.path(), "3.0.0", kProgram),
                {"--update", "--restart", "--wait-secs", "1", "--prefix", s.prefix.string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, fmt::format("zemora-setup: Zemora is still running (process {}) after 1 s, so the update was "
                                 "not installed; quit Zemora and run the installer again\n",
                                 stuck.pid()));
  EXPECT_EQ(s.current(), copy);
  EXPECT_EQ(s.listing(), before);
  EXPECT_EQ(s.started(), "");

  // A plain installation over a running copy is refused at once.
  out = s.setup(unpacked_installer(s.dir.path(), "3.0.0", kProgram), {"--prefix", s.prefix.string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.err.find("Zemora is running from " + s.prefix.string()), std::string::npos) << out.err;
  EXPECT_EQ(s.listing(), before);
}

TEST(SetupScript, ARefusedInstallationLeavesNothingHalfInstalled) {
  struct Case {
    const char* name;
    // Spoils the unpacked installer or the site; the prefix to install into.
    std::function<fs::path(Site&, const fs::path& unpacked)> spoil;
    std::string message;  // the start of the error line
  };
  const Case cases[] = {
      {"no payload", [](Site& s, const fs::path& u) { fs::remove_all(u / "payload"); return s.prefix; },
       "zemora-setup: this installer holds no complete program (payload/zemora, VERSION or the checksum list is "
       "missing); download the installer again"},
      {"a file differs from the checksum list",
       [](Site& s, const fs::path& u) {
         write_file(u / "payload" / "share" / "notes.txt", "changed\n");
         return s.prefix;
       },
       "zemora-setup: the copy in PREFIX does not match the installer's checksums; nothing was changed (download the "
       "installer again)"},
      {"a prefix that cannot be made",
       [](Site& s, const fs::path&) {
         write_file(s.dir / "plain-file", "x");
         return s.dir / "plain-file" / "zemora";
       },
       "zemora-setup: cannot create PREFIX (Not a directory); choose a folder you can write with --prefix"},
      {"a folder with someone else's files",
       [](Site& s, const fs::path&) {
         fs::create_directories(s.dir / "docs");
         write_file(s.dir / "docs" / "letter.txt", "keep me\n");
         return s.dir / "docs";
       },
       "zemora-setup: PREFIX already holds other files; choose an empty folder or a new one with --prefix"},
  };
  for (const auto& c : cases) {
    // Into an empty place, and over an installed copy.
    for (const bool over_installed : {false, true}) {
      const std::string name = std::string(c.name) + (over_installed ? " (over 1.0.0)" : "");
      Site s;
      if (over_installed) s.install("1.0.0");
      const auto unpacked = unpacked_installer(s.dir.path(), "2.0.0", kProgram);
      const fs::path prefix = c.spoil(s, unpacked);
      const auto before = s.tree();
      auto out = s.setup(unpacked, {"--update", "--restart", "--prefix", prefix.string()});
      EXPECT_EQ(out.exit_code, 1) << name;
      std::string message = c.message;
      if (auto at = message.find("PREFIX"); at != std::string::npos) message.replace(at, 6, prefix.string());
      EXPECT_EQ(out.err, message + "\n") << name;
      EXPECT_EQ(s.tree(), before) << name;
      if (over_installed) {
        EXPECT_EQ(s.installed_version(), "1.0.0\n") << name;
      }
      // The update was started by a program that has quit: the copy that is
      // still installed there is started again.
      EXPECT_EQ(s.started_within(over_installed && prefix == s.prefix ? 5000ms : 300ms),
                over_installed && prefix == s.prefix ? "1.0.0\n" : "")
          << name;
    }
  }
  // The files of the folder that was refused are still there.
  Site s;
  const auto unpacked = unpacked_installer(s.dir.path(), "2.0.0", kProgram);
  EXPECT_EQ(s.setup(unpacked, {"--prefix", cases[3].spoil(s, unpacked).string()}).exit_code, 1);
  EXPECT_EQ(read_file(s.dir / "docs" / "letter.txt"), "keep me\n");
}

}  // namespace
}  // namespace setup_script_test
}  // namespace zem::test
