/*
 * Calls package_scripts on a package.json written for each case and checks the listed scripts or
 * the exact error. The workspace root is "app", with a sibling folder "outside" to test the
 * boundary.
 */
#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "tools_harness.hpp"

namespace zem {
namespace package_scripts_test {
namespace {

namespace fs = std::filesystem;

class PackageScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::canonical(tmp_.path());
    fs::create_directories(app());
    fs::create_directories(top_ / "outside");
    h_.workspace().set_root(app());
  }
  fs::path app() const { return top_ / "app"; }
  // Overwrites package.json on each call, so one test can try several contents in turn.
  test::Answer scripts(const std::string& json) {
    test::write_file(app() / "package.json", json);
    return h_.call("package_scripts", {{"root", app().string()}});
  }

  test::TempDir tmp_;
  fs::path top_;
  test::ToolsHarness h_;
};

TEST_F(PackageScriptsTest, ScriptsSortedByNameOthersSkipped) {
  // "lint" is dropped because its value is not a string; the rest come back in byte order, "B"
  // before "a".
  auto a = scripts(R"({"scripts":{"test":"jest","build":"tsc","lint":5,"b":"1","B":"2","a":"3","ab":"4"}})");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(to_json_text(a.value),
            R"([{"name":"B","command":"2"},{"name":"a","command":"3"},{"name":"ab","command":"4"},)"
            R"({"name":"b","command":"1"},{"name":"build","command":"tsc"},{"name":"test","command":"jest"}])");
  // Valid JSON of an unexpected shape gives an empty list, not an error.
  for (const char* json : {"[1,2]", R"({"scripts":[1]})", R"({"name":"x"})"}) {
    auto empty = scripts(json);
    ASSERT_TRUE(empty.ok) << json;
    EXPECT_EQ(to_json_text(empty.value), "[]") << json;
  }
}

TEST_F(PackageScriptsTest, MissingUnreadableAndInvalidFiles) {
  auto none = h_.call("package_scripts", {{"root", app().string()}});
  ASSERT_TRUE(none.ok) << none;
  EXPECT_EQ(to_json_text(none.value), "[]");

  auto bad = scripts("{not json");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("package.json parse error: ", 0), 0u) << bad.error;
  // A byte order mark is not skipped, so it fails as a parse error.
  auto bom = scripts("\xEF\xBB\xBF{\"scripts\":{}}");
  EXPECT_FALSE(bom.ok);
  EXPECT_EQ(bom.error.rfind("package.json parse error: ", 0), 0u) << bom.error;
  // A lone E9 byte is not UTF-8 and fails on reading, before any parsing, hence no parse error
  // prefix.
  auto latin1 = scripts("{\"scripts\":{\"x\":\"caf\xE9\"}}");
  EXPECT_EQ(latin1.error, "stream did not contain valid UTF-8");

  fs::remove(app() / "package.json");
  // A folder in the file's place is an error, unlike a missing file; 21 is EISDIR on Linux.
  fs::create_directory(app() / "package.json");
  auto dir = h_.call("package_scripts", {{"root", app().string()}});
  EXPECT_EQ(dir.error, "Is a directory (os error 21)");

  auto outside = h_.call("package_scripts", {{"root", (top_ / "outside").string()}});
  EXPECT_EQ(outside.error, "Blocked read package scripts: " + (top_ / "outside").string() +
                               " is outside active workspace " + app().string());
}

}  // namespace
}  // namespace package_scripts_test
}  // namespace zem
