// Finding Blender, refusing scripts and starting it: recording stand-ins for
// the search and the failure paths, and one headless run of the real Blender
// when it is installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "media/blender.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace blender_test {
using namespace zem::media;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks the script filter and the file naming as plain functions, then the search over folders
// built in a temporary directory, then real launches. BlenderRun starts with no search roots, so
// its tests find only a program whose folder they put in path_text. run_blender_script() returns
// as soon as the program has started, so the tests poll with appears() for a file the program
// writes before they read it.
void write_program(const fs::path& path, const std::string& text, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A file that cannot be opened reads as an empty string, so a comparison fails instead of
// throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a file a started program writes; Blender is not waited for.
bool appears(const fs::path& path, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A file exists before its first byte is written, so an empty one does not count yet.
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(BlenderScript, RefusedContentsAndLabels) {
  // The function returns the matched piece of text, not the whole line: "import os.path" is
  // reported as "import os". The refusal message later quotes that piece.
  struct Refusal {
    const char* script;
    std::optional<std::string_view> refused;
  } refusals[] = {
      {"import os.path\n", "import os"},
      {"from x import subprocess\n", "import subprocess"},
      {"import bpy\nexec(code)\nimport socket", "import socket"},
      {"x = __import__('o' + 's')", "__import__"},
      {"y = eval ('1')\nz = eval('2')", "eval("},
      {"import OS\nfrom os import path\nimport bpy\n", std::nullopt},
  };
  for (const auto& r : refusals) EXPECT_EQ(refused_script_content(r.script), r.refused) << r.script;

  // Each character outside the plain set becomes one underscore, counted by character and not by
  // byte: the five Cyrillic letters take ten bytes but give five underscores after the fixed one.
  // Dots and slashes are replaced too, so a label cannot lead into another folder. An empty label
  // leaves the name bare, while a missing one becomes "model".
  struct Label {
    std::optional<std::string> label;
    const char* file;
  } labels[] = {{"Bird's nest v2", "zemra_elvy_Bird_s_nest_v2.py"},
                {"\xd0\xbf\xd1\x82\xd0\xb8\xd1\x86\xd0\xb0", "zemra_elvy______.py"},
                {"", "zemra_elvy_.py"},
                {std::nullopt, "zemra_elvy_model.py"},
                {"../../etc/x", "zemra_elvy_______etc_x.py"}};
  for (const auto& l : labels) EXPECT_EQ(model_script_file_name(l.label), l.file) << l.label.value_or("-");
}

// The newest version wins: version numbers compare by value, so 4.10 is
// newer than 4.2; a later PATH folder of a greater name wins over both.
TEST(BlenderSearchTest, TheGreatestPathWins) {
  TempDir dir;
  const fs::path opt = dir.path() / "opt";
  write_program(opt / "Blender 3.6" / "blender", "#!/bin/sh\n");
  write_program(opt / "Blender 4.2" / "blender", "#!/bin/sh\n");
  write_program(opt / "Blender 4.10" / "blender", "#!/bin/sh\n");
  write_program(opt / "Blender 9" / "blender", "#!/bin/sh\n", false);  // not executable
  fs::create_directories(opt / "Blender 99" / "blender");               // a folder
  const fs::path late = dir.path() / "zz" / "bin";
  write_program(late / "blender", "#!/bin/sh\n");
  const fs::path early = dir.path() / "aa";
  write_program(early / "blender", "#!/bin/sh\n");

  BlenderSearch search;
  search.roots = {opt};
  // The empty entry, the relative folder and the missing folder must all be passed over without an
  // error.
  search.path_text = early.string() + "::relative/bin:" + (dir.path() / "missing").string();
  EXPECT_EQ(find_blender(search), (opt / "Blender 4.10" / "blender").string());
  search.path_text += ":" + late.string();
  EXPECT_EQ(find_blender(search), (late / "blender").string());
  // Five are left: versions 3.6, 4.2 and 4.10 and the programs in the two PATH folders. The file
  // without execute permission and the folder named blender do not count.
  EXPECT_EQ(blender_candidates(search).size(), 5u);

  // A fresh search drops the PATH text as well, so nothing is left to find.
  search = {};
  search.roots = {dir.path() / "nothing"};
  EXPECT_EQ(find_blender(search), std::nullopt);
  EXPECT_EQ(to_json_text(blender_status(search, "blender.org")),
            to_json_text(Json{{"installed", false},
                              {"path", ""},
                              {"message", "Blender is not installed on this computer. Install it from blender.org and "
                                          "ask again."}}));
  search.path_text = early.string();
  EXPECT_EQ(to_json_text(blender_status(search, "blender.org")),
            to_json_text(Json{{"installed", true}, {"path", (early / "blender").string()}}));
}

class BlenderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    launch_.folders = test::folders_under(dir_.path());
    launch_.site = "blender.org";
    launch_.search.roots = {};
  }
  // A stand-in that records its arguments, one a line.
  fs::path recording_blender() {
    const fs::path bin = dir_.path() / "bin";
    // The arguments go to a temporary name first and are then renamed, so `args` is complete from
    // the moment appears() can see it. printf repeats its format for each argument.
    write_program(bin / "blender", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir_.path() / "args.tmp").string() +
                                       "\"\nmv \"" + (dir_.path() / "args.tmp").string() + "\" \"" +
                                       (dir_.path() / "args").string() + "\"\n");
    launch_.search.path_text = bin.string();
    return bin / "blender";
  }
  TempDir dir_;
  BlenderLaunch launch_;
};

TEST_F(BlenderRun, FailuresComeInOrder) {
  // The script is judged before the search: the first two rows report the script although no
  // Blender can be found either. The third passes those checks and so reaches the search.
  struct Case {
    const char* script;
    std::string error;
  } cases[] = {
      {" \n\t ", "No script to run"},
      {"import subprocess", "Refusing to run a model script containing `import subprocess`"},
      {"import bpy", "Blender is not installed on this computer. Install it from blender.org and ask again."},
  };
  for (const auto& k : cases) {
    auto r = run_blender_script(k.script, std::nullopt, launch_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), k.error);
  }
  // The file is executable, so the search accepts it, but the system cannot load it. The literal
  // is split because the E of ELF would otherwise be read as part of the hex escape.
  write_program(dir_.path() / "bad" / "blender", "\x7f" "ELF garbage");
  launch_.search.path_text = (dir_.path() / "bad").string();
  auto r = run_blender_script("import bpy", "m", launch_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Could not start Blender: Exec format error (os error 8)");
}

TEST_F(BlenderRun, StartsWithTheScriptAndDoesNotWait) {
  const fs::path blender = recording_blender();
  const std::string script = "import bpy\nprint('hi')\n";
  launch_.headless = false;
  auto r = run_blender_script(script, "Bird's nest v2", launch_);
  ASSERT_TRUE(r.ok()) << r.message();
  const fs::path file = launch_.folders.temp_root / "zemra_elvy_Bird_s_nest_v2.py";
  EXPECT_EQ(to_json_text(*r),
            to_json_text(Json{{"status", "started"}, {"blender", blender.string()}, {"script", file.string()}}));
  EXPECT_EQ(read_text(file), script);
  // The script file is readable and writable by its owner alone.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(appears(dir_.path() / "args", std::chrono::seconds(10)));
  // Blender handles its arguments in order, so the options must stand before --python.
  EXPECT_EQ(read_text(dir_.path() / "args"), "--disable-autoexec\n--python\n" + file.string() + "\n");

  // Without a display the script runs in the background; the same label
  // replaces the earlier script.
  fs::remove(dir_.path() / "args");
  launch_.headless = true;
  ASSERT_TRUE(run_blender_script("import bpy\n", "Bird's nest v2", launch_).ok());
  // The earlier `args` file was removed above, so this wait can end only on the second start's
  // output.
  ASSERT_TRUE(appears(dir_.path() / "args", std::chrono::seconds(10)));
  EXPECT_EQ(read_text(dir_.path() / "args"), "--disable-autoexec\n--background\n--python\n" + file.string() + "\n");
  // The second script is shorter than the first, so leftover text from the first would show here.
  EXPECT_EQ(read_text(file), "import bpy\n");
}

TEST_F(BlenderRun, RealBlenderRunsATinyScript) {
  const fs::path real = "/usr/bin/blender";
  if (!fs::exists(real)) GTEST_SKIP() << "blender is not installed (tools/deps/debian-packages-blender.txt)";
  launch_.search.path_text = "/usr/bin";
  launch_.headless = true;
  const fs::path marker = dir_.path() / "made by blender.txt";
  // dump() puts the path in quotes and escapes it, which Python reads as a string literal even
  // with the spaces in the name.
  const std::string script = "import bpy\nwith open(" + Json(marker.string()).dump() +
                             ", 'w') as f:\n    f.write(bpy.app.version_string)\n";
  auto r = run_blender_script(script, "tiny", launch_);
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(appears(marker, std::chrono::seconds(120))) << "Blender did not run the script";
  // The version comes from inside Blender, which proves that the script ran there. Only a 3.x
  // release is accepted.
  EXPECT_TRUE(read_text(marker).starts_with("3.")) << read_text(marker);
}

}  // namespace
}  // namespace blender_test
}  // namespace zem
