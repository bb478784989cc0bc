/*
 * Drives the file commands against a scratch folder tree and then checks the disk itself as well
 * as the answers. Requests mostly go through the harness `h_`, by command name with JSON
 * arguments; the size-cap checks call the workspace functions directly, and the failed-write check
 * runs a separate program under a file-size limit. The fixture rebuilds its folders and links
 * before a test body runs, so tests may damage them freely. Error texts are compared in full,
 * which makes wording, path spelling and the order of checks part of what is fixed here.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/file_entry.hpp"

namespace zem::test {
namespace file_commands_test {
using namespace zem::workspace;
namespace {

namespace fs = std::filesystem;
using workspace::kFileSizeCap;

// Adds to the base workspace a folder `a`, a sibling folder `app2`, a file `keep.txt` and two
// links that lead out of the workspace. The base set-up has to come first, because the paths used
// here are taken from it.
class FileCommands : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    fs::create_directories(app() / "a");
    fs::create_directories(top_ / "app2");
    // The target does not exist yet. A write that follows this link would therefore create
    // `outside()/new`, which is easy to detect afterwards.
    fs::create_symlink(outside() / "new", app() / "dangling");
    fs::create_symlink(outside(), app() / "out");
    // The content is four bytes long; the metadata test relies on that size, and several others on
    // the text.
    test::write_file(app() / "keep.txt", "keep");
  }
};

// Every command that changes the disk, with a hostile path in each of its
// path arguments, is refused with the path the text really leads to, and
// nothing appears anywhere.
TEST_F(FileCommands, HostilePathsAreRefusedByEveryGuardedCommand) {
  // `text` is sent as it stands, while `leads_to` is the resolved path that the refusal has to
  // name.
  struct Hostile {
    std::string text;
    fs::path leads_to;
  };
  // The first entry shows the rule: `nonexist/..` cancels out although that folder is missing, the
  // second `..` climbs from the workspace to `top_`, and `x` is added, giving `top_/x`. Later
  // entries cover doubled and trailing slashes, and links whose target or child does not exist.
  const std::vector<Hostile> hostile = {
      {in_app("nonexist/../../x"), top_ / "x"},
      {in_app("a/../../x"), top_ / "x"},
      {in_app(".."), top_},
      {(top_ / "app2").native(), top_ / "app2"},
      {(top_ / "app2/new/").native(), top_ / "app2/new"},
      {top_.native() + "//app2//x", top_ / "app2/x"},
      {in_app("dangling"), outside() / "new"},
      {in_app("dangling/child"), outside() / "new/child"},
      {in_app("out/secret"), outside() / "secret"},
  };
  // `name` selects the command, `words` is how the refusal describes the action, and `args` places
  // the path under test in one argument.
  struct Command {
    std::string name;
    std::string words;
    std::function<Json(const std::string&)> args;
  };
  // The remaining arguments are valid, so the path is the sole reason for a refusal: `eA==` is
  // proper base64 for `x`, and the rename rows pair the hostile path with a harmless one. Rename
  // appears twice because its source and its destination need separate checks. `search_files`
  // writes nothing but checks its root in the same way.
  const std::vector<Command> commands = {
      {"write_file", "write file", [](auto& p) { return Json{{"path", p}, {"content", "x"}}; }},
      {"write_file_base64", "write binary file",
       [](auto& p) { return Json{{"path", p}, {"data", "eA=="}}; }},
      {"create_file_cmd", "create file", [](auto& p) { return Json{{"path", p}}; }},
      {"create_dir_cmd", "create folder", [](auto& p) { return Json{{"path", p}}; }},
      {"rename_path", "rename path",
       [&](auto& p) { return Json{{"from", p}, {"to", in_app("renamed")}}; }},
      {"rename_path", "rename path",
       [&](auto& p) { return Json{{"from", in_app("keep.txt")}, {"to", p}}; }},
      {"delete_path", "delete path", [](auto& p) { return Json{{"path", p}}; }},
      {"search_files", "search files",
       [](auto& p) { return Json{{"root", p}, {"query", ""}, {"max", 5}}; }},
  };
  // Eight command rows meet nine paths, which makes 72 pairs; three are skipped for `dangling`,
  // one for delete and two for rename, so 69 refusals are compared.
  for (const Command& command : commands) {
    for (const Hostile& h : hostile) {
      // Delete and rename act on the link itself, which lies inside (the
      // link tests of the session suite cover them).
      const bool acts_on_the_link =
          h.text == in_app("dangling") && (command.name == "delete_path" || command.name == "rename_path");
      if (acts_on_the_link) continue;
      EXPECT_EQ(h_.error_of(command.name, command.args(h.text)), blocked(command.words, h.leads_to))
          << command.name << " " << h.text;
    }
    // The explicit length 9 is needed because building a string from a plain literal would stop at
    // the leading NUL. The bytes after it would climb out of the workspace, so cutting the text at
    // the NUL would hide them.
    std::string nul = in_app("a") + std::string("\0/../../x", 9);
    // The expected message repeats the whole text, NUL included, and carries EINVAL rather than
    // the usual refusal wording.
    EXPECT_EQ(h_.error_of(command.name, command.args(nul)),
              "Unable to resolve path " + nul + ": Invalid argument (os error 22)")
        << command.name;
  }
  // These checks run after the whole table, so one stray effect from any pair shows up here.
  EXPECT_FALSE(fs::exists(top_ / "x"));
  EXPECT_FALSE(fs::exists(top_ / "app2/new"));
  EXPECT_FALSE(fs::exists(top_ / "app2/x"));
  // An empty `outside()` proves that neither `dangling` nor `out` was written through.
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_TRUE(fs::is_empty(top_ / "app2"));
  EXPECT_EQ(test::read_file(app() / "keep.txt"), "keep");
  // The `..` row also went to delete and rename, where acting on it would have taken the workspace
  // away with its parent.
  EXPECT_TRUE(fs::exists(app()));
}

// Paths refused in the table above succeed here, and they must land exactly where the refusals
// said they lead.
TEST_F(FileCommands, FullControlActsWhereThePathLeads) {
  FullControl on(true);
  ASSERT_TRUE(h_.call("write_file", {{"path", in_app("nonexist/../../x")}, {"content", "1"}}).ok);
  EXPECT_EQ(test::read_file(top_ / "x"), "1");
  // The dots are resolved before folders are made; creating parents from the raw text would have
  // left `nonexist` behind.
  EXPECT_FALSE(fs::exists(app() / "nonexist"));
  // Writing through a link with a missing target creates the target, here in `outside()`.
  ASSERT_TRUE(h_.call("write_file", {{"path", in_app("dangling")}, {"content", "2"}}).ok);
  EXPECT_EQ(test::read_file(outside() / "new"), "2");
  ASSERT_TRUE(h_.call("create_dir_cmd", {{"path", (top_ / "app2/made").native()}}).ok);
  EXPECT_TRUE(fs::is_directory(top_ / "app2/made"));
}

// With `.zemra` as the root, a write beside it in `app()` is accepted, yet a refusal still prints
// the `.zemra` path and not the parent. `app2` lies outside that parent too, so it stays blocked.
TEST_F(FileCommands, ZemraRootAdmitsItsParentAndIsNamedInRefusals) {
  fs::create_directories(app() / ".zemra");
  h_.workspace().set_root(app() / ".zemra");
  EXPECT_TRUE(h_.call("write_file", {{"path", in_app("src/new.txt")}, {"content", "x"}}).ok);
  EXPECT_EQ(h_.error_of("delete_path", {{"path", (top_ / "app2").native()}}),
            "Blocked delete path: " + (top_ / "app2").native() + " is outside active workspace " +
                in_app(".zemra"));
}

TEST_F(FileCommands, WritesCreateFoldersReplaceWholeAndKeepTheMode) {
  ASSERT_TRUE(h_.call("write_file", {{"path", in_app("n1/n2/f.sh")}, {"content", "old"}}).ok);
  // This is a mode a newly created file would not normally get, so finding 0750 after the second
  // write shows it was carried over from the old file.
  fs::permissions(app() / "n1/n2/f.sh", fs::perms(0750));
  // The carriage return must survive: text is stored byte for byte, with no change of line ends.
  ASSERT_TRUE(h_.call("write_file", {{"path", in_app("n1/n2/f.sh")}, {"content", "new\r\n"}}).ok);
  EXPECT_EQ(test::read_file(app() / "n1/n2/f.sh"), "new\r\n");
  EXPECT_EQ(fs::status(app() / "n1/n2/f.sh").permissions(), fs::perms(0750));
  // `AP8=` decodes to the two bytes 00 and FF. The first would cut short any handling as a C
  // string, and the second is not valid UTF-8.
  ASSERT_TRUE(h_.call("write_file_base64", {{"path", in_app("bin")}, {"data", "AP8="}}).ok);
  EXPECT_EQ(test::read_file(app() / "bin"), std::string("\0\xff", 2));
  // No temporary file is left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(app() / "n1/n2"), fs::directory_iterator()), 1);

  // A link inside the workspace is written through: its target changes.
  fs::create_symlink("keep.txt", app() / "alias");
  // Replacing a file by renaming a new one over the given path would turn `alias` into a plain
  // file and leave `keep.txt` unchanged. The checks below exclude both.
  ASSERT_TRUE(h_.call("write_file", {{"path", in_app("alias")}, {"content", "via"}}).ok);
  EXPECT_EQ(test::read_file(app() / "keep.txt"), "via");
  EXPECT_TRUE(fs::is_symlink(app() / "alias"));

  // An existing folder cannot be written as a file.
  EXPECT_EQ(h_.error_of("write_file", {{"path", in_app("a")}, {"content", "x"}}),
            "Write error: Is a directory (os error 21)");
  // Nothing named `fresh` exists; the trailing slash alone makes the path mean a folder.
  EXPECT_EQ(h_.error_of("write_file", {{"path", in_app("fresh/")}, {"content", "x"}}),
            "Write error: Is a directory (os error 21)");
  // Here the parent is a file, so the failure comes from preparing the folder, and the message has
  // no `Write error:` prefix.
  EXPECT_EQ(h_.error_of("write_file", {{"path", in_app("keep.txt/x")}, {"content", "x"}}),
            "Not a directory (os error 20)");
}

TEST_F(FileCommands, Base64AndSizeRefusalsWriteNothing) {
  // The first two entries have too little padding. In the third, 32 is the code of the space at
  // offset 1. In the fourth, 66 is the code of `B`: its low four bits are 0001, but they fall
  // outside the single decoded byte and have to be zero.
  struct Case {
    std::string data;
    std::string error;
  } cases[] = {
      {"eA", "Base64 decode error: Invalid padding"},
      {"eA=", "Base64 decode error: Invalid padding"},
      {"e A=", "Base64 decode error: Invalid symbol 32, offset 1."},
      {"eB==", "Base64 decode error: Invalid last symbol 66, offset 1."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h_.error_of("write_file_base64", {{"path", in_app("b64")}, {"data", c.data}}), c.error)
        << c.data;
  // A refused path is reported before a decoding problem.
  EXPECT_EQ(h_.error_of("write_file_base64", {{"path", (outside() / "b").native()}, {"data", "!"}}),
            blocked("write binary file", outside() / "b"));
  // One check covers the whole table, since the cases shared this target.
  EXPECT_FALSE(fs::exists(app() / "b64"));

  // The cap is inclusive: exactly `kFileSizeCap` bytes are accepted and one byte more is refused.
  // The direct calls avoid passing tens of megabytes through JSON.
  const std::string at_cap(kFileSizeCap, 'a');
  ASSERT_TRUE(workspace::write_file(h_.workspace(), in_app("big"), at_cap));
  EXPECT_EQ(fs::file_size(app() / "big"), kFileSizeCap);
  auto over = workspace::write_file(h_.workspace(), in_app("big"), at_cap + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.message(), "Content too large to write (max 50 MB)");
  std::string over_b64 = std::string((kFileSizeCap + 3) / 3 * 4, 'A');  // decodes to cap + 2
  EXPECT_EQ(workspace::write_file_base64(h_.workspace(), in_app("big"), over_b64).message(),
            "Content too large to write (max 50 MB)");
  // Both refusals came while `big` already existed, so its unchanged size shows that it was
  // neither truncated nor replaced.
  EXPECT_EQ(fs::file_size(app() / "big"), kFileSizeCap);
}

TEST_F(FileCommands, ReadsStopAtTheCapAndRefuseWhatIsNotText) {
  const std::string at_cap(kFileSizeCap, 'a');
  // The file is put in place by the test helper, so the read limit is tested independently of the
  // write command.
  test::write_file(app() / "cap", at_cap);
  auto read = workspace::read_file(in_app("cap"), std::nullopt);
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(read->size(), kFileSizeCap);
  // One byte over the cap is refused as a whole; a shortened text is not returned. Both readers
  // share the limit.
  test::write_file(app() / "over", at_cap + "b");
  EXPECT_EQ(h_.error_of("read_file", {{"path", in_app("over")}}), "File too large to read (max 50 MB)");
  EXPECT_EQ(h_.error_of("read_file_base64", {{"path", in_app("over")}}),
            "File too large to read (max 50 MB)");

  // The lone byte E9 at the end starts a UTF-8 sequence that is never completed, so the text
  // reader refuses the file.
  test::write_file(app() / "latin1", "caf\xe9");
  EXPECT_EQ(h_.error_of("read_file", {{"path", in_app("latin1")}}),
            "Read error: stream did not contain valid UTF-8");
  // The base64 reader accepts any bytes: `caf` gives `Y2Fm`, and the single byte E9 gives `6Q==`.
  EXPECT_EQ(h_.call("read_file_base64", {{"path", in_app("latin1")}}).value, "Y2Fm6Q==");
  // An empty file is a successful read with an empty value, not an error.
  test::write_file(app() / "empty", "");
  EXPECT_EQ(h_.call("read_file_base64", {{"path", in_app("empty")}}).value, "");
  EXPECT_EQ(h_.error_of("read_file", {{"path", in_app("missing")}}),
            "Read error: No such file or directory (os error 2)");
  EXPECT_EQ(h_.error_of("read_file", {{"path", in_app("a")}}),
            "Read error: Is a directory (os error 21)");
}

TEST_F(FileCommands, ReadsNeverHangOnDevicesPipesOrEndlessFiles) {
  // Nobody opens this pipe for writing, so an ordinary blocking open for reading would wait for
  // ever. The type check has to work without such a wait.
  ASSERT_EQ(::mkfifo((app() / "fifo").c_str(), 0600), 0);
  for (const std::string& path : std::vector<std::string>{"/dev/zero", "/dev/urandom", in_app("fifo")})
    EXPECT_EQ(h_.error_of("read_file", {{"path", path}}), "Read error: Not a regular file") << path;
  // `/proc/self/mem` counts as a regular file and passes the type check; reading it from address 0
  // then fails with EIO, which must be reported.
  EXPECT_EQ(h_.error_of("read_file_base64", {{"path", "/proc/self/mem"}}),
            "Read error: Input/output error (os error 5)");
  // Files that report no size are still read to their end.
  Answer status = h_.call("read_file", {{"path", "/proc/self/status"}});
  // Trusting the reported size of zero would give an empty text; finding `Pid:` shows that the
  // content was really read.
  ASSERT_TRUE(status.ok) << status;
  EXPECT_NE(status.value.get<std::string>().find("Pid:"), std::string::npos);
}

TEST_F(FileCommands, ReadsCheckTheCallersOwnRoot) {
  test::write_file(outside() / "o.txt", "outside");
  const std::string root = app().native();
  // Without a `workspaceRoot` no root is checked, and the blank one in the next call counts as not
  // given.
  EXPECT_EQ(h_.call("read_file", {{"path", (outside() / "o.txt").native()}}).value, "outside");
  EXPECT_EQ(h_.call("read_file", {{"path", (outside() / "o.txt").native()}, {"workspaceRoot", " "}})
                .value,
            "outside");
  EXPECT_EQ(h_.call("read_file", {{"path", (outside() / "o.txt").native()}, {"workspaceRoot", root}})
                .value,
            "outside");
  // The text begins inside the root and its dots then lead out of it. The refusal quotes the path
  // as it was sent, not the resolved one.
  const std::string dotted = in_app("../outside/o.txt");
  EXPECT_EQ(h_.error_of("read_file", {{"path", dotted}, {"workspaceRoot", root}}),
            "Access denied: " + dotted + " is outside workspace");
  // Dots that stay inside are accepted: `a/../keep.txt` comes back to `keep.txt`.
  EXPECT_EQ(h_.call("read_file", {{"path", in_app("a/../keep.txt")}, {"workspaceRoot", root}}).value,
            "keep");
  // A relative path counts from the current folder.
  const std::string relative = fs::relative(outside() / "o.txt", fs::current_path()).native();
  EXPECT_EQ(h_.error_of("read_file_base64", {{"path", relative}, {"workspaceRoot", root}}),
            "Access denied: " + relative + " is outside workspace");
  // The root is resolved before the file is read, so the message names the unusable root and says
  // nothing of `x`.
  EXPECT_EQ(h_.error_of("read_file", {{"path", "x"}, {"workspaceRoot", "no-such-root/at/all"}}),
            "Unable to resolve path parent: no-such-root/at/all");
}

TEST_F(FileCommands, CreateRenameAndDeleteTable) {
  // Create keeps an existing file's content; creating an existing folder is fine.
  EXPECT_TRUE(h_.call("create_file_cmd", {{"path", in_app("keep.txt")}}).ok);
  EXPECT_EQ(test::read_file(app() / "keep.txt"), "keep");
  // The missing parents `c1` and `c2` are created along with the file.
  EXPECT_TRUE(h_.call("create_file_cmd", {{"path", in_app("c1/c2/empty.txt")}}).ok);
  EXPECT_EQ(fs::file_size(app() / "c1/c2/empty.txt"), 0u);
  EXPECT_TRUE(h_.call("create_dir_cmd", {{"path", in_app("a")}}).ok);
  EXPECT_TRUE(h_.call("create_dir_cmd", {{"path", in_app("d1/d2/")}}).ok);
  EXPECT_TRUE(fs::is_directory(app() / "d1/d2"));
  // An existing folder is accepted, but a file of the same name is a conflict.
  EXPECT_EQ(h_.error_of("create_dir_cmd", {{"path", in_app("keep.txt")}}), "File exists (os error 17)");

  // Rename replaces an existing file and renames a link itself.
  test::write_file(app() / "target.txt", "old");
  EXPECT_TRUE(h_.call("rename_path", {{"from", in_app("keep.txt")}, {"to", in_app("target.txt")}}).ok);
  EXPECT_EQ(test::read_file(app() / "target.txt"), "keep");
  EXPECT_FALSE(fs::exists(app() / "keep.txt"));
  // The link leads to a folder, so a rename that followed it would move `a` itself; the checks
  // below require `a` to stay.
  fs::create_symlink(app() / "a", app() / "to-a");
  EXPECT_TRUE(h_.call("rename_path", {{"from", in_app("to-a")}, {"to", in_app("to-a2")}}).ok);
  EXPECT_TRUE(fs::is_symlink(app() / "to-a2"));
  EXPECT_TRUE(fs::is_directory(app() / "a"));
  EXPECT_EQ(h_.error_of("rename_path", {{"from", in_app("nope")}, {"to", in_app("nope2")}}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(h_.error_of("rename_path", {{"from", in_app("target.txt")}, {"to", (outside() / "t").native()}}),
            blocked("rename path", outside() / "t"));
  // A refused destination must leave the source where it was.
  EXPECT_TRUE(fs::exists(app() / "target.txt"));

  // Delete: a missing path, a link to a folder (only the link goes), a tree
  // holding a link to an outside folder (never followed), the root itself.
  EXPECT_EQ(h_.error_of("delete_path", {{"path", in_app("missing")}}),
            "No such file or directory (os error 2)");
  // Planted outside so that a delete which followed the link in the tree would be noticed.
  test::write_file(outside() / "precious", "p");
  EXPECT_TRUE(h_.call("delete_path", {{"path", in_app("to-a2")}}).ok);
  // `symlink_status` looks at the link itself, whereas plain `exists` would follow it and report
  // on its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app() / "to-a2")));
  EXPECT_TRUE(fs::is_directory(app() / "a"));
  // The link is placed several levels down, so the recursive part of the delete meets it, not just
  // the first step.
  fs::create_directories(app() / "tree/deep/er");
  test::write_file(app() / "tree/deep/er/f", "f");
  fs::create_directory_symlink(outside(), app() / "tree/deep/escape");
  EXPECT_TRUE(h_.call("delete_path", {{"path", in_app("tree")}}).ok);
  EXPECT_FALSE(fs::exists(app() / "tree"));
  EXPECT_EQ(test::read_file(outside() / "precious"), "p");
  // The root lies inside the workspace by any path check, so it needs a refusal of its own with
  // its own wording.
  EXPECT_EQ(h_.error_of("delete_path", {{"path", app().native()}}),
            "Blocked delete path: " + app().native() + " is the workspace root");
  EXPECT_TRUE(fs::exists(app() / "target.txt"));
  EXPECT_EQ(test::read_file(outside() / "precious"), "p");
}

TEST_F(FileCommands, MetadataAndTheUnavailableDatabase) {
  // The trailing slash is dropped for `name` but kept in `path`, which echoes the request. A
  // folder reports size 0 whatever the file system says.
  Answer folder = h_.call("get_metadata", {{"path", in_app("a/")}});
  ASSERT_TRUE(folder.ok) << folder;
  EXPECT_EQ(folder.value["name"], "a");
  EXPECT_EQ(folder.value["path"], in_app("a/"));
  EXPECT_EQ(folder.value["is_dir"], true);
  EXPECT_EQ(folder.value["size"], 0);
  Answer file = h_.call("get_metadata", {{"path", in_app("keep.txt")}});
  // Comparing the whole text makes an extra or missing field fail too. `modified` cannot be
  // predicted, so it is copied from the answer itself.
  EXPECT_EQ(file.value.dump(), Json({{"name", "keep.txt"},
                                     {"path", in_app("keep.txt")},
                                     {"is_dir", false},
                                     {"size", 4},
                                     {"ext", "txt"},
                                     {"modified", file.value["modified"]}})
                                   .dump());
  // The top folder has no last path component, which leaves its name empty.
  EXPECT_EQ(h_.call("get_metadata", {{"path", "/"}}).value["name"], "");
  EXPECT_EQ(h_.error_of("get_metadata", {{"path", in_app("missing")}}), "Not found: " + in_app("missing"));

  const std::string unavailable = "SQLite query backend is not enabled in this build.";
  // Arguments are checked before the fixed answer is given: a list or an absent `params` reaches
  // that answer, while the number 3 stops earlier with a type error.
  EXPECT_EQ(h_.error_of("sql_query", {{"dbPath", "x.db"}, {"query", "select 1"}}), unavailable);
  EXPECT_EQ(h_.error_of("sql_query", {{"dbPath", "x.db"}, {"query", "q"}, {"params", {1, "a"}}}),
            unavailable);
  EXPECT_EQ(h_.error_of("sql_query", {{"dbPath", "x.db"}, {"query", "q"}, {"params", 3}}),
            "invalid args `params` for command `sql_query`: invalid type: integer `3`, expected a "
            "sequence");
}

// A write that fails part-way (here: the file-size limit, as on a full disk)
// leaves the old content and no temporary file.
TEST_F(FileCommands, FailedWriteLeavesTheOldContent) {
  test::write_file(app() / "doc.txt", "original");
  // A child process is used because the size limit applies to a whole process and would otherwise
  // hold for the remaining tests.
  auto env = isolated_env(top_ / "env");
  // The content is 2 << 20 = 2,097,152 bytes, twice the limit set below, so the write starts and
  // then fails part-way.
  std::string line = to_json_text(Json{{"id", 1}, {"cmd", "write_file"},
                                       {"args", {{"path", in_app("doc.txt")},
                                                 {"content", std::string(2 << 20, 'z')}}}});
  // The workspace has to be set in the new process before the write, so this request is sent
  // first.
  std::string start = to_json_text(Json{{"id", 0}, {"cmd", "set_active_workspace_path"},
                                        {"args", {{"path", app().native()}}}});
  // Bash counts `ulimit -f` in units of 1024 bytes, so 1024 means 1 MiB. Crossing the limit
  // normally kills the process with SIGXFSZ; the empty trap ignores that signal, `exec` passes
  // this on, and the write returns EFBIG instead. The program path arrives as `$0`.
  auto run = run_program({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" session",
                          cli_path().native()},
                         env, start + "\n" + line + "\n");
  // A failed command is an answer, not a failed session, so the program still ends with 0.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("{\"id\":1,\"ok\":false,\"error\":\"Write error: File too large (os error 27)\"}"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(test::read_file(app() / "doc.txt"), "original");
  for (const auto& e : fs::directory_iterator(app()))
    EXPECT_EQ(e.path().filename().native().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace file_commands_test
}  // namespace zem::test
