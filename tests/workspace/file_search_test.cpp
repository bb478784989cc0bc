/*
 * Checks text search, file globbing and name search, both with the external `rg` program and with
 * the built-in fallback used when it is not found. The choice is made by the tool PATH given in
 * `SearchTools`: one without `rg`, one whose `rg` merely prints its arguments, or the real one.
 * The two routes differ in output format and in their treatment of globs, so they are tested
 * apart. Name search goes through the command harness, and the last test runs the whole program.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "command_harness.hpp"
#include "core/utf8.hpp"
#include "workspace/file_search.hpp"

namespace zem::test {
namespace file_search_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using workspace::SearchTools;

// A tool PATH without rg, and one holding only a stand-in rg that prints
// its arguments one per line.
class Search : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    fs::create_directories(top_ / "no-rg");
    fs::create_directories(top_ / "echo-rg");
    // Printing the arguments one per line turns the command line itself into the search output,
    // which tests can then compare.
    test::write_file(top_ / "echo-rg/rg", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
    fs::permissions(top_ / "echo-rg/rg", fs::perms(0755));
  }
  // The folder exists but is empty, so the lookup fails and the built-in search takes over.
  SearchTools without_rg() const { return {(top_ / "no-rg").native()}; }
  SearchTools echo_rg() const { return {(top_ / "echo-rg").native() + ":/bin:/usr/bin"}; }
  static SearchTools real_rg() {
    // `getenv` returns null for an unset variable, and building a string from null is undefined,
    // hence the check in the next line.
    const char* path = std::getenv("PATH");
    return {std::string(path ? path : "") + ":/usr/bin"};
  }
  // Nested folders {prefix}1/{prefix}2/.../{prefix}N below `base` (depths 1
  // to N), returned as the deepest.
  static fs::path nest(const fs::path& base, const std::string& prefix, int levels) {
    fs::path p = base;
    for (int i = 1; i <= levels; ++i) p /= prefix + std::to_string(i);
    fs::create_directories(p);
    return p;
  }
  static std::vector<std::string> lines(const std::string& text) { return split_lines(text); }
};

// Both `-v` and `-dir` look like options. `-e` makes the first a pattern, and `--` ends the
// options so that the second is taken as a path; without them `rg` would read either one as a
// switch.
TEST_F(Search, RgGetsThePatternAfterItsOptionAndThePathAfterTheMarker) {
  auto plain = workspace::grep_files("-v", "-dir", std::nullopt, echo_rg());
  ASSERT_TRUE(plain) << plain.message();
  EXPECT_EQ(lines(*plain), (std::vector<std::string>{"--color=never", "--line-number", "--no-heading",
                                                     "-e", "-v", "--", "-dir"}));
  auto globbed = workspace::grep_files("x", "p", std::string("*.rs"), echo_rg());
  EXPECT_EQ(lines(*globbed), (std::vector<std::string>{"--color=never", "--line-number",
                                                       "--no-heading", "-e", "x", "--glob", "*.rs",
                                                       "--", "p"}));
  auto empty_glob = workspace::grep_files("x", "p", std::string(), echo_rg());
  // An empty glob is still passed on: after three fixed options, `-e`, `x` and `--glob`, index 6
  // holds the empty text.
  EXPECT_EQ(lines(*empty_glob)[6], "");
  auto files = workspace::glob_files("*.ts", "p", echo_rg());
  // File output is split into one array element per line, so the printed arguments appear here as
  // if they were paths.
  EXPECT_EQ(*files, Json({"--files", "--glob", "*.ts", "--", "p"}));
}

TEST_F(Search, RealRgFindsTextAndAnswersEmptyWithoutMatches) {
  test::write_file(app() / "a.rs", "fn main() {\n  let flag = \"-v\";\n}\n");
  test::write_file(app() / "b.txt", "-v too\n");
  auto hit = workspace::grep_files("-v", app().native(), std::string("*.rs"), real_rg());
  ASSERT_TRUE(hit) << hit.message();
  // The text from `rg` is returned untouched, with its indentation and final newline. `b.txt` also
  // contains `-v` but is left out by the glob.
  EXPECT_EQ(*hit, in_app("a.rs") + ":2:  let flag = \"-v\";\n");
  // `rg` exits with status 1 when nothing matches; that has to become an empty success, not an
  // error.
  EXPECT_EQ(*workspace::grep_files("absent-text", app().native(), std::nullopt, real_rg()), "");
  auto files = workspace::glob_files("*.rs", app().native(), real_rg());
  EXPECT_EQ(*files, Json({in_app("a.rs")}));
  EXPECT_EQ(*workspace::glob_files("*.none", app().native(), real_rg()), Json::array());
}

TEST_F(Search, FallbackGrepHitLines) {
  test::write_file(app() / "a.rs", "fn main() {\n\n  let x = 1;  \r\n}\n");
  // The glob asks for `*.txt`, yet the expected hit is in `a.rs`: the fallback search does not
  // filter by the glob.
  auto hits = workspace::grep_files("let", app().native(), std::string("*.txt"), without_rg());
  ASSERT_TRUE(hits) << hits.message();
  // Unlike `rg`, the fallback puts a space after the line number, trims the line and adds no final
  // newline.
  EXPECT_EQ(*hits, in_app("a.rs") + ":3: let x = 1;");
  test::write_file(app() / "sub/b.rs", "let\nlet y\n");
  // `^` has to match at the start of the second line as well, not just at the start of the file.
  auto two = lines(*workspace::grep_files("^let", app().native() + "/sub", std::nullopt, without_rg()));
  EXPECT_EQ(two, (std::vector<std::string>{in_app("sub/b.rs") + ":1: let", in_app("sub/b.rs") + ":2: let y"}));
  EXPECT_EQ(workspace::grep_files("(", app().native(), std::nullopt, without_rg()).message(),
            "Invalid pattern: missing ): (");
  // A path that is a file, or that does not exist, gives an empty success in the fallback.
  EXPECT_EQ(*workspace::grep_files("let", in_app("a.rs"), std::nullopt, without_rg()), "");
  EXPECT_EQ(*workspace::grep_files("let", in_app("missing"), std::nullopt, without_rg()), "");
}

// The fallback skips quickly through whole files; it must find exactly the
// lines a line-by-line search finds, whatever the pattern and line ends.
TEST_F(Search, FallbackGrepAgreesWithLineByLineMatching) {
  // The text mixes both line ends, blank lines, a tab, two-byte letters and an unfinished last
  // line. `last a` followed by `b` tempts `a\sb` and `a\nb` to match across a line break, which
  // must not count.
  const std::string with_cr =
      "alpha beta\r\nfoo\r\n\tfoo bar\nbarfoo\n\nend foo$\nfoo\nlast a\nb\n\xC3\xA9t\xC3\xA9\r\n"
      "  \nfinal foo";
  std::string without_cr = with_cr;
  without_cr.erase(std::remove(without_cr.begin(), without_cr.end(), '\r'), without_cr.end());
  const std::vector<std::string> patterns = {
      "foo",  "foo$",   "^foo",   "^foo$", "\\bfoo\\b", "a\\sb", "a\\nb", "^$",  "",
      "\\Afoo", "foo\\z", "o.$",  "(?-m)^foo", "(?i)FOO", "[^x]b", "\\$",  "\xC3\xA9.\xC3\xA9",
      "^\\s*$", "a|^b",  "r\\r",  "(foo|end)$"};
  // The three texts have mixed line ends, plain newlines without a final one, and plain newlines
  // with a final one.
  for (const std::string& text : {with_cr, without_cr, without_cr + "\n"}) {
    test::write_file(app() / "t.txt", text);
    for (const std::string& pattern : patterns) {
      RE2 re(pattern, RE2::Quiet);
      ASSERT_TRUE(re.ok()) << pattern;
      std::string expected;
      std::size_t number = 0, start = 0;
      // This is the plain reference search. Because the loop stops at the end of the text, a final
      // newline does not add an empty last line: `x\n` has one line, not two.
      while (start < text.size()) {
        // On an unfinished last line `find` returns `npos`, and `min` turns that into the text
        // length.
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        // A carriage return is removed just when a newline followed it, as part of the line end.
        if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        ++number;
        // The line is matched alone, so `\A` and `\z` mean its own ends. Trimming happens later
        // and for output alone, so patterns such as `^\s*$` see the original spaces.
        if (!RE2::PartialMatch(line, re)) continue;
        if (!expected.empty()) expected += '\n';
        expected += in_app("t.txt") + ":" + std::to_string(number) + ": " +
                    std::string(trim_unicode(line));
      }
      // Calling the walk directly keeps the result independent of which tools are installed.
      auto got = workspace::grep_walk_files(pattern, app().native());
      ASSERT_TRUE(got) << pattern;
      EXPECT_EQ(*got, expected) << "pattern " << pattern;
    }
  }
}

TEST_F(Search, FallbackWalksSkipNamesDepthsLinksAndHugeFiles) {
  for (const char* skipped : {"node_modules", ".git", "dist", "target", ".zem-memory"})
    test::write_file(app() / skipped / "f.ts", "needle");
  // These differ from skipped names by letter case or by a longer name, so they show that the
  // comparison is exact.
  for (const char* kept : {".github", "Dist", "Target"}) test::write_file(app() / kept / "f.ts", "needle");
  // The chains straddle two depth limits: text search finds the file below 10 folders but not
  // below 11, while globbing still lists the one below 12 and drops the one below 13.
  test::write_file(nest(app(), "a", 10) / "ten.ts", "needle");
  test::write_file(nest(app(), "b", 11) / "eleven.ts", "needle");
  test::write_file(nest(app(), "c", 12) / "twelve.ts", "needle");
  test::write_file(nest(app(), "e", 13) / "thirteen.ts", "needle");
  // It contains the word but is not valid UTF-8, so text search leaves it out.
  test::write_file(app() / "latin1.ts", "needle \xe9");
  {
    // Past the size cap: skipped unread.
    test::write_file(app() / "huge.ts", "needle\n");
    // Growing the file to 60 << 20 bytes passes the cap with the word still at its start; the
    // added part is a hole, so little disk space is needed.
    ASSERT_EQ(::truncate((app() / "huge.ts").c_str(), 60 << 20), 0);
  }
  // Both links lead back to the workspace. Following them would repeat hits under longer paths or
  // never finish.
  fs::create_directory_symlink(app(), app() / "Dist" / "loop");
  fs::create_directory_symlink("..", app() / ".github" / "up");

  auto grep = workspace::grep_files("needle", app().native(), std::nullopt, without_rg());
  ASSERT_TRUE(grep) << grep.message();
  std::vector<std::string> found;
  // The path is the part before the first colon, which works because the paths built here contain
  // none.
  for (const std::string& line : lines(*grep)) found.push_back(line.substr(0, line.find(':')));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{in_app(".github/f.ts"), in_app("Dist/f.ts"),
                                             in_app("Target/f.ts"),
                                             (nest(app(), "a", 10) / "ten.ts").native()}));

  // This pattern needs a slash in the relative path, so `latin1.ts` and `huge.ts` at the top are
  // absent because of the glob, not because of their content.
  auto glob = workspace::glob_files("**/*.ts", app().native(), without_rg());
  ASSERT_TRUE(glob) << glob.message();
  std::vector<std::string> globbed;
  for (const Json& p : *glob) globbed.push_back(p.get<std::string>());
  std::sort(globbed.begin(), globbed.end());
  std::vector<std::string> expected = {
      in_app(".github/f.ts"), in_app("Dist/f.ts"), in_app("Target/f.ts"),
      (nest(app(), "a", 10) / "ten.ts").native(),
      (nest(app(), "b", 11) / "eleven.ts").native(),
      (nest(app(), "c", 12) / "twelve.ts").native(),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(globbed, expected);
}

TEST_F(Search, GlobPatternTable) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.ts", "a.ts", true},           {"*.ts", "src/a.ts", false},
      {"**/*.ts", "src/a.ts", true},    {"**/*.ts", "a.ts", false},
      {"src\\*.rs", "src/main.rs", true}, {"src\\*.rs", "src/x/main.rs", false},
      {"file?.txt", "file1.txt", true}, {"file?.txt", "file12.txt", false},
      {"a?b", "a/b", true},             {"[ab].txt", "[ab].txt", true},
      {"[ab].txt", "a.txt", false},     {"{a,b}.c", "{a,b}.c", true},
      {"x+y#(1)&-~^$|.z", "x+y#(1)&-~^$|.z", true}, {"**", "any/thing", true},
  };
  for (const auto& c : cases) {
    RE2 re(workspace::glob_to_regex(c.glob));
    ASSERT_TRUE(re.ok()) << c.glob << " " << re.error();
    EXPECT_EQ(RE2::PartialMatch(c.path, re), c.matches) << c.glob << " on " << c.path;
  }
  // The exact regex text is fixed as well, anchored at both ends so that a partial match cannot
  // succeed.
  EXPECT_EQ(workspace::glob_to_regex("a.b"), "^a\\.b$");
  EXPECT_EQ(workspace::glob_to_regex("*/**/?"), "^[^/]*/.*/.$");
  EXPECT_EQ(workspace::glob_to_regex("#&-~"), "^\\#\\&\\-\\~$");

  test::write_file(app() / "src/a.ts", "");
  test::write_file(app() / "b.ts", "");
  // The trailing slash on the root must not be doubled in the result.
  EXPECT_EQ(*workspace::glob_files("src/*.ts", app().native() + "/", without_rg()),
            Json({app().native() + "/src/a.ts"}));
}

TEST_F(Search, NameSearchTable) {
  for (const char* f : {"readme.md", "src/Thread.cs", ".env", ".config/reader.txt", "docs/doc1.md",
                        "docs/inner/doc2.md", "zz.txt"})
    test::write_file(app() / f, "");
  // Runs a name search and returns the sorted paths, so callers need not depend on the order of
  // the walk.
  auto hits = [&](const std::string& query, int max, const std::string& root) {
    Answer a = h_.call("search_files", {{"root", root}, {"query", query}, {"max", max}});
    EXPECT_TRUE(a.ok) << a;
    std::vector<std::string> out;
    for (const Json& e : a.value) out.push_back(e["path"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Matching ignores case and works inside a word: `Thread.cs` contains `read`.
  // `.config/reader.txt` would match too, but it lies in a dot folder.
  EXPECT_EQ(hits("READ", 50, app().native()),
            (std::vector<std::string>{in_app("readme.md"), in_app("src/Thread.cs")}));
  // A folder hit comes before what it holds.
  Answer docs = h_.call("search_files", {{"root", app().native()}, {"query", "doc"}, {"max", 50}});
  // The three are `docs`, `doc1.md` and `doc2.md`. `docs/inner` is not among them, so the name is
  // what is matched, not the whole path.
  ASSERT_EQ(docs.value.size(), 3u);
  EXPECT_EQ(docs.value[0]["path"], in_app("docs"));
  EXPECT_EQ(docs.value[0]["is_dir"], true);
  // An empty query matches any name, and `max` alone limits the count: 0 gives nothing, 3 gives
  // three.
  EXPECT_EQ(hits("", 0, app().native()), std::vector<std::string>{});
  EXPECT_EQ(h_.call("search_files", {{"root", app().native()}, {"query", ""}, {"max", 3}}).value.size(), 3u);
  // Paths are built from the root text as sent.
  EXPECT_EQ(hits("zz", 5, app().native() + "/./"), (std::vector<std::string>{app().native() + "/./zz.txt"}));
  EXPECT_EQ(h_.error_of("search_files", {{"root", outside().native()}, {"query", "x"}, {"max", 1}}),
            blocked("search files", outside()));
  EXPECT_EQ(h_.error_of("search_files", {{"root", app().native()}, {"query", "x"}}),
            "invalid args `max` for command `search_files`: command search_files missing required "
            "key max");
  // A cycle of folder links ends.
  fs::create_directory_symlink(app(), app() / "docs/inner/back");
  // One hit, not several: the file is not reported again through the `back` link.
  EXPECT_EQ(hits("doc2", 50, app().native()), (std::vector<std::string>{in_app("docs/inner/doc2.md")}));
}

// The commands themselves find rg on the tool PATH the harness rebuilds.
TEST_F(Search, HarnessFindsRgOnItsToolPath) {
  test::write_file(app() / "a.txt", "one\ntwo words\n");
  std::string request = to_json_text(Json{{"id", 1}, {"cmd", "grep_files"},
                                          {"args", {{"pattern", "two"}, {"path", app().native()}}}});
  auto run = run_program({cli_path().native(), "session"}, isolated_env(top_ / "env"), request + "\n");
  // The format shows which search ran: `:2:two words` with a final newline comes from `rg`, while
  // the fallback would put a space after the second colon and leave the newline out.
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":true,\"value\":" + json_quote(in_app("a.txt") + ":2:two words\n") + "}\n");
}

}  // namespace
}  // namespace file_search_test
}  // namespace zem::test
