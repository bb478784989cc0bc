/*
 * Checks the two folder listing commands against real files in a temporary folder. read_dir gives
 * full records, folders first, and hides dot names on request; list_directory gives a flat, sorted
 * array of names. Most tests create entries, list them through the harness and compare order and
 * fields, while the extension rules are tested by direct calls. Entry indexes in the checks follow
 * from the sort order, so adding a file to a test can shift them.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "workspace/file_entry.hpp"

namespace zem::test {
namespace directory_listing_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;

// Unlike the workspace fixture, this one sets no active root; the listings here succeed without
// it.
class Listing : public ::testing::Test {
 protected:
  // Canonical, so that the expected paths are built from a folder name without links.
  void SetUp() override { dir_ = fs::canonical(tmp_.path()); }
  // Keeps the order of the answer, which is what the ordering tests compare.
  std::vector<std::string> names(const Json& read_dir_value) {
    std::vector<std::string> out;
    for (const Json& e : read_dir_value["entries"]) out.push_back(e["name"].get<std::string>());
    return out;
  }
  std::string path() const { return dir_.native(); }

  TempDir tmp_;
  fs::path dir_;
  CommandHarness h_;
};

TEST_F(Listing, FoldersFirstThenLowerCasedNames) {
  // The literal is split before "b" because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  for (const char* f : {"b.txt", "A.txt", "\xC4\xB0" "b", "ia", "Zed"}) test::write_file(dir_ / f, "x");
  for (const char* d : {"src", "Docs"}) fs::create_directories(dir_ / d);
  Answer listed = h_.call("read_dir", {{"path", path()}, {"showHidden", false}});
  ASSERT_TRUE(listed.ok) << listed;
  // U+0130 lower-cases to "i" and a combining dot, which sorts after "ia".
  EXPECT_EQ(names(listed.value), (std::vector<std::string>{"Docs", "src", "A.txt", "b.txt", "ia",
                                                           "\xC4\xB0" "b", "Zed"}));
  EXPECT_EQ(listed.value["path"], path());
  // list_directory sorts by plain bytes and does not group folders: capitals come before small
  // letters, and the byte C4 after all ASCII.
  EXPECT_EQ(h_.call("list_directory", {{"path", path()}}).value,
            Json({"A.txt", "Docs", "Zed", "b.txt", "ia", "src", "\xC4\xB0" "b"}));
}

TEST_F(Listing, EntriesCarryTheirRecordInFieldOrder) {
  test::write_file(dir_ / "README.md", "hello");
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "linked");
  fs::create_symlink(dir_ / "gone", dir_ / "broken");
  // The trailing slash must not double up in the entries' paths, as the README.md check below
  // shows.
  Answer listed = h_.call("read_dir", {{"path", path() + "/"}, {"showHidden", true}});
  ASSERT_TRUE(listed.ok);
  const Json& e = listed.value["entries"];
  ASSERT_EQ(e.size(), 4u);
  // A link to a folder counts as a folder, so it sorts into the first group, ahead of "real".
  EXPECT_EQ(e[0]["name"], "linked");
  EXPECT_EQ(e[0]["is_dir"], true);
  // Folders report size 0, whatever the file system says.
  EXPECT_EQ(e[0]["size"], 0);
  EXPECT_EQ(e[1]["name"], "real");
  // A dangling link reads as a file without size or time.
  EXPECT_EQ(to_json_text(e[2]), to_json_text(Json{{"name", "broken"}, {"path", path() + "/broken"},
                                                  {"is_dir", false}, {"size", 0}, {"ext", ""},
                                                  {"modified", 0}}));
  EXPECT_EQ(e[3]["path"], path() + "/README.md");
  EXPECT_EQ(e[3]["size"], 5);
  EXPECT_EQ(e[3]["ext"], "md");
  // Walks the record as stored; the expected order is not alphabetical, so the JSON type has to
  // keep insertion order.
  std::vector<std::string> keys;
  for (auto it = e[3].begin(); it != e[3].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "ext", "modified"}));
  // The time is in milliseconds: 1.6e12 falls in September 2020, while a present-day value in
  // seconds, near 1.7e9, would fail here.
  EXPECT_GT(e[3]["modified"].get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST_F(Listing, HiddenNamesOnlyWhenAsked) {
  fs::create_directories(dir_ / ".git");
  test::write_file(dir_ / ".env", "x");
  test::write_file(dir_ / "main.rs", "x");
  EXPECT_EQ(names(h_.call("read_dir", {{"path", path()}, {"showHidden", false}}).value),
            (std::vector<std::string>{"main.rs"}));
  // Grouping still applies to hidden names: the folder ".git" precedes the file ".env", though by
  // name alone it would follow.
  EXPECT_EQ(names(h_.call("read_dir", {{"path", path()}, {"showHidden", true}}).value),
            (std::vector<std::string>{".git", ".env", "main.rs"}));
  // list_directory is called without a switch for hidden names and includes them.
  EXPECT_EQ(h_.call("list_directory", {{"path", path()}}).value, Json({".env", ".git", "main.rs"}));
  // showHidden has no default; leaving it out is an error.
  EXPECT_EQ(h_.error_of("read_dir", {{"path", path()}}),
            "invalid args `showHidden` for command `read_dir`: command read_dir missing required key "
            "showHidden");
  EXPECT_EQ(h_.error_of("read_dir", {{"path", path()}, {"showHidden", "yes"}}),
            "invalid args `showHidden` for command `read_dir`: invalid type: string \"yes\", "
            "expected a boolean");
}

TEST_F(Listing, NamesThatAreNotUtf8) {
  test::write_file(dir_ / "ok.txt", "x");
  // A lone E9 byte is not valid UTF-8, but Linux file systems commonly accept it in a name.
  test::write_file(dir_ / "caf\xe9.TXT", "x");
  Answer listed = h_.call("read_dir", {{"path", path()}, {"showHidden", false}});
  ASSERT_EQ(listed.value["entries"].size(), 2u);
  const Json& odd = listed.value["entries"][0];
  // EF BF BD is U+FFFD, the replacement character, put in place of the bad byte.
  EXPECT_EQ(odd["name"], "caf\xEF\xBF\xBD.TXT");
  // The path is changed in the same way, so it no longer spells the name on disk.
  EXPECT_EQ(odd["path"], path() + "/caf\xEF\xBF\xBD.TXT");
  EXPECT_EQ(odd["ext"], "txt");
  // list_directory leaves such a name out instead of replacing the byte.
  EXPECT_EQ(h_.call("list_directory", {{"path", path()}}).value, Json({"ok.txt"}));
}

TEST_F(Listing, ExtensionTable) {
  // The extension is what follows the last dot of the final component, in lower case, also beyond
  // ASCII. A dot that starts the name does not count, so ".gitignore" has none, yet "..hidden"
  // gives "hidden" from its second dot. A trailing slash is ignored, and an extension that is not
  // UTF-8 gives an empty one.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"README.md", "md"}, {"Photo.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {".gitignore", ""},
      {"Makefile", ""},    {"name.", ""},        {"..hidden", "hidden"},  {"dir/x.RS/", "rs"},
      {"a/..", ""},        {"/", ""},            {"", ""},               {"\xC3\x89T\xC3\x89.\xC3\x89", "\xC3\xA9"},
      {"x.\xff", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::entry_extension(c.path), c.ext) << c.path;
}

TEST_F(Listing, TimesBefore1970AreZero) {
  test::write_file(dir_ / "old", "x");
  // One day before 1970, for both access and modification time. It is set after the write, which
  // would otherwise update the modification time again.
  struct timeval times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimes((dir_ / "old").c_str(), times), 0);
  test::write_file(dir_ / "exact", "x");
  // 1 s and 999999 µs are 1999.999 ms; the expected 1999 shows that the rest is cut off, not
  // rounded up.
  struct timeval exact[2] = {{1, 999999}, {1, 999999}};
  ASSERT_EQ(::utimes((dir_ / "exact").c_str(), exact), 0);
  Answer listed = h_.call("read_dir", {{"path", path()}, {"showHidden", false}});
  // "exact" sorts before "old", hence index 0.
  EXPECT_EQ(listed.value["entries"][0]["modified"], 1999);
  EXPECT_EQ(listed.value["entries"][1]["modified"], 0);
}

TEST_F(Listing, ErrorsTable) {
  test::write_file(dir_ / "file", "x");
  const std::string file = path() + "/file", missing = path() + "/missing";
  EXPECT_EQ(h_.error_of("read_dir", {{"path", file}, {"showHidden", true}}), "Not a directory: " + file);
  EXPECT_EQ(h_.error_of("list_directory", {{"path", file}}), "Not a directory: " + file);
  // For a missing folder the two commands word the error differently, while for a regular file
  // they agree.
  EXPECT_EQ(h_.error_of("read_dir", {{"path", missing}, {"showHidden", true}}),
            "Path not found: " + missing);
  EXPECT_EQ(h_.error_of("list_directory", {{"path", missing}}), "Directory not found: " + missing);
  fs::create_directories(dir_ / "empty");
  // An empty folder is a success with an empty array, not null or an error.
  EXPECT_EQ(h_.call("read_dir", {{"path", path() + "/empty"}, {"showHidden", true}}).value,
            Json({{"entries", Json::array()}, {"path", path() + "/empty"}}));
  EXPECT_EQ(h_.call("list_directory", {{"path", path() + "/empty"}}).value, Json::array());
}

}  // namespace
}  // namespace directory_listing_test
}  // namespace zem::test
