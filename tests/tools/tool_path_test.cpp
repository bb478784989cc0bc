#include "toolenv/tool_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/test_env.hpp"
#include "toolenv/executable_locator.hpp"

namespace zem {
namespace tool_path_test {
using namespace zem::toolenv;
namespace {

namespace fs = std::filesystem;

// A fake machine: <top>/home (HOME), <top>/root (the machine root holding
// etc/), and folders planted on demand.
class ToolPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(home());
    fs::create_directories(root() / "etc");
  }
  fs::path home() const { return top_ / "home"; }
  fs::path root() const { return top_ / "root"; }
  fs::path dir(const std::string& rel) const {
    fs::create_directories(top_ / rel);
    return top_ / rel;
  }
  std::string text(const std::string& rel) const { return (top_ / rel).string(); }

  std::string rebuild(std::map<std::string, std::string> env, bool with_home = true) {
    if (with_home) env["HOME"] = home().string();
    return rebuild_tool_path(ToolPathSources{fixed_env(env), root(), true});
  }
  void user_conf(const std::string& name, const std::string& content) {
    test::write_file(home() / ".config/environment.d" / name, content);
  }

  test::TempDir tmp_;
  fs::path top_;
};

TEST_F(ToolPathTest, InheritedEntriesAreTrimmedDeduplicatedAndNeverRelative) {
  dir("a");
  std::string inherited = " " + text("a") + " : :" + text("b") + ":" + text("a") + ":bin:.:" + text("A") + ":" +
                          text("a") + "/:";
  EXPECT_EQ(rebuild({{"PATH", inherited}}, false),
            text("a") + ":" + text("b") + ":" + text("A") + ":" + text("a") + "/");
}

TEST_F(ToolPathTest, InvalidUtf8InheritedPathCountsAsEmpty) {
  dir("home/.cargo/bin");
  EXPECT_EQ(rebuild({{"PATH", "/usr/bin:/x\xff"}}), text("home/.cargo/bin"));
}

TEST_F(ToolPathTest, SourcesComeInOrderAndOnlyExistingStoredFoldersSurvive) {
  dir("home/.cargo/bin");
  dir("home/.local/bin");
  dir("home/.nvm/versions/node/v18.19.0/bin");
  dir("home/.nvm/versions/node/v20.11.1/bin");
  dir("home/mybin");
  dir("machine");
  dir("root/usr/bin");
  user_conf("10-tools.conf",
            "# my tools\nTOOLS=$HOME/mybin\nPATH=${TOOLS}:$PATH:" + text("missing") + "\n");
  test::write_file(root() / "etc/environment", "PATH=\"" + text("machine") + ":" + text("home/mybin") + "\"\n");
  std::string got = rebuild({{"PATH", text("inherited") + ":" + text("missing")}});
  EXPECT_EQ(got, text("home/.local/bin") + ":" + text("home/.nvm/versions/node/v20.11.1/bin") + ":" +
                     text("home/.nvm/versions/node/v18.19.0/bin") + ":" + text("home/.cargo/bin") + ":" +
                     text("home/mybin") + ":" + text("machine") + ":" + text("inherited") + ":" +
                     text("missing") + ":" + text("root/usr/bin"));
}

TEST_F(ToolPathTest, NpmFolderIsStoredOnceWhenTheUserPathLacksIt) {
  auto npm_bin = dir("home/.npm-global/bin");
  auto store = home() / ".config/environment.d" / kToolPathStoreFile;

  // No stored user PATH: nothing is written.
  rebuild({});
  EXPECT_FALSE(fs::exists(store));

  // The stored PATH names it only unexpanded as $HOME/...: that is not it.
  user_conf("10-a.conf", "PATH=$HOME/.npm-global/bin:$PATH\n");
  std::string path = rebuild({});
  ASSERT_TRUE(fs::exists(store));
  EXPECT_EQ(test::read_file(store).find("PATH=" + npm_bin.string() + ":${PATH}\n") != std::string::npos, true);
  EXPECT_EQ(path.rfind(npm_bin.string(), 0), 0u);  // npm's folder first

  // Written only while missing.
  test::write_file(store, "PATH=/elsewhere\n");
  rebuild({});
  EXPECT_EQ(test::read_file(store), "PATH=/elsewhere\n");

  // Named exactly: never written.
  fs::remove(store);
  user_conf("10-a.conf", "PATH=" + npm_bin.string() + ":$PATH\n");
  rebuild({});
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(ToolPathTest, NpmPrefixComesFromTheEnvironmentOrNpmrc) {
  EXPECT_EQ(npm_user_bin_folder(fixed_env({{"NPM_CONFIG_PREFIX", "/opt/npm"}})), fs::path("/opt/npm/bin"));
  test::write_file(home() / ".npmrc", "registry-ish=1\nprefix=~/.npm-packages\n");
  EXPECT_EQ(npm_user_bin_folder(fixed_env({{"HOME", home().string()}})), home() / ".npm-packages/bin");
  fs::remove(home() / ".npmrc");
  EXPECT_EQ(npm_user_bin_folder(fixed_env({{"HOME", home().string()}})), home() / ".npm-global/bin");
}

// A kept tool PATH is rebuilt after each kind of change to what it was built
// from, and only then; what it gives is always what a fresh rebuild gives.
TEST_F(ToolPathTest, KeptPathFollowsEveryChangeToItsSources) {
  struct Row {
    const char* what;
    std::function<void()> before, change;
    std::string gained, lost;  // a folder the change adds to the PATH or takes from it
  };
  auto env_values = std::make_shared<std::map<std::string, std::string>>();
  std::vector<Row> rows = {
      {"a file added to a new environment.d", [&] { dir("home/mybin"); },
       [&] { user_conf("20-mine.conf", "PATH=" + text("home/mybin") + ":$PATH\n"); }, "home/mybin", ""},
      {"a file in environment.d edited",
       [&] {
         dir("home/mybin");
         user_conf("20-mine.conf", "PATH=" + text("home/other") + "\n");
       },
       [&] { user_conf("20-mine.conf", "PATH=" + text("home/mybin") + "\n"); }, "home/mybin", ""},
      {"a file in environment.d removed",
       [&] {
         dir("home/mybin");
         user_conf("20-mine.conf", "PATH=" + text("home/mybin") + "\n");
       },
       [&] { fs::remove(home() / ".config/environment.d/20-mine.conf"); }, "", "home/mybin"},
      {"a tool folder made by an installer", [] {}, [&] { dir("home/.cargo/bin"); }, "home/.cargo/bin", ""},
      {"a newer Node version under nvm", [&] { dir("home/.nvm/versions/node/v18.19.0/bin"); },
       [&] { dir("home/.nvm/versions/node/v20.11.1/bin"); }, "home/.nvm/versions/node/v20.11.1/bin", ""},
      {"the machine's /etc/environment edited", [&] { dir("machine"); },
       [&] { test::write_file(root() / "etc/environment", "PATH=" + text("machine") + "\n"); }, "machine", ""},
      {"a stored folder made later",
       [&] { user_conf("20-mine.conf", "PATH=" + text("later/bin") + "\n"); }, [&] { dir("later/bin"); },
       "later/bin", ""},
      {"a stored folder removed",
       [&] {
         dir("gone/bin");
         user_conf("20-mine.conf", "PATH=" + text("gone/bin") + "\n");
       },
       [&] { fs::remove_all(top_ / "gone"); }, "", "gone/bin"},
      {"npm's prefix set in ~/.npmrc", [&] { dir("home/pkgs/bin"); },
       [&] { test::write_file(home() / ".npmrc", "prefix=~/pkgs\n"); }, "home/pkgs/bin", ""},
      {"a variable the stored PATH uses",
       [&] {
         dir("one/bin");
         dir("two/bin");
         (*env_values)["TOOLS"] = text("one");
         user_conf("20-mine.conf", "PATH=${TOOLS}/bin\n");
       },
       [&] { (*env_values)["TOOLS"] = text("two"); }, "two/bin", "one/bin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : fs::directory_iterator(top_)) fs::remove_all(entry.path());
    SetUp();
    *env_values = {{"HOME", home().string()}, {"PATH", "/inherited"}};
    EnvLookup env = [env_values](std::string_view name) -> std::optional<std::string> {
      auto it = env_values->find(std::string(name));
      if (it == env_values->end()) return std::nullopt;
      return it->second;
    };
    ToolPathSources sources{env, root(), true};
    row.before();
    ToolPathCache kept(sources);
    std::string first = kept.current();
    EXPECT_EQ(kept.current(), first);
    EXPECT_EQ(kept.rebuilds(), 1u) << "nothing changed, nothing is rebuilt";

    row.change();
    std::string after = kept.current();
    EXPECT_EQ(after, rebuild_tool_path(sources));
    EXPECT_NE(after, first);
    auto entries = [](const std::string& p) { return ":" + p + ":"; };
    if (!row.gained.empty()) EXPECT_NE(entries(after).find(":" + text(row.gained) + ":"), std::string::npos) << after;
    if (!row.lost.empty()) EXPECT_EQ(entries(after).find(":" + text(row.lost) + ":"), std::string::npos) << after;
    kept.current();
    EXPECT_EQ(kept.current(), after);
    EXPECT_LE(kept.rebuilds(), 3u) << "settled after the change";
  }
}

// ---------------------------------------------------------------------------

class LocatorTest : public ToolPathTest {
 protected:
  void plant(const std::string& rel, mode_t mode) {
    test::write_file(top_ / rel, "#!/bin/sh\necho planted\n");
    ::chmod((top_ / rel).c_str(), mode);
  }
  std::optional<std::string> find(const std::string& tool, const std::string& path) {
    return find_executable_in(tool, path, fixed_env({{"HOME", home().string()}}));
  }
};

TEST_F(LocatorTest, OnlyExecutableRegularFilesOnAbsoluteEntriesAreFound) {
  plant("a/zemtool", 0644);               // not executable
  dir("b/zemtool");                       // a folder named like the tool
  plant("c/zemtool", 0755);
  plant("rel/zemtool", 0755);             // reachable only through relative entries
  std::string path = text("a") + ":" + text("b") + "::.:rel:" + text("c");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(text("rel").c_str()), 0);  // the current folder holds one too
  auto found = find("zemtool", path);
  auto relative_only = find("zemtool", ":.:rel");
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(found, text("c/zemtool"));
  EXPECT_EQ(relative_only, std::nullopt);
}

TEST_F(LocatorTest, CandidatesAndKnownLocations) {
  plant("p3/python3", 0755);
  plant("p/python", 0755);
  // "python" is tried along the whole PATH before "python3".
  EXPECT_EQ(find("python", text("p3") + ":" + text("p")), text("p/python"));
  EXPECT_EQ(find("python", text("p3")), text("p3/python3"));
  EXPECT_EQ(find("py", text("p3")), std::nullopt);  // no launcher here

  // Nothing on PATH: the known places of each tool.
  plant("home/.nvm/versions/node/v20.1.0/bin/node", 0755);
  plant("home/.local/bin/zem-only-local", 0755);
  EXPECT_EQ(find("zem-only-local", text("empty")), text("home/.local/bin/zem-only-local"));
  auto node = known_tool_locations("node", fixed_env({{"HOME", home().string()}}));
  ASSERT_FALSE(node.empty());
  EXPECT_EQ(node.front(), text("home/.nvm/versions/node/v20.1.0/bin/node"));

  // Names that are paths are never looked up.
  EXPECT_EQ(find("../c/zemtool", text("a")), std::nullopt);
  EXPECT_EQ(find("", text("a")), std::nullopt);
}

// The app's own lookup keeps its PATH between calls, yet a tool installed
// into a folder that did not exist at the last lookup is found by the next.
TEST_F(LocatorTest, ToolInstalledAfterALookupIsFoundByTheNext) {
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home().c_str(), 1);
  auto before = find_executable("zem-installed-later");
  plant("home/.cargo/bin/zem-installed-later", 0755);
  auto after = find_executable("zem-installed-later");
  fs::remove(home() / ".cargo/bin/zem-installed-later");
  auto removed = find_executable("zem-installed-later");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  else ::unsetenv("HOME");
  EXPECT_EQ(before, std::nullopt);
  EXPECT_EQ(after, text("home/.cargo/bin/zem-installed-later"));
  EXPECT_EQ(removed, std::nullopt);
}

}  // namespace
}  // namespace tool_path_test
}  // namespace zem
