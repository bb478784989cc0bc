/*
 * Checks the way of a video's files from the render inputs to the desktop: how inputs are named
 * and stored, how finished bytes are checked and saved, and which outputs may be opened. The first
 * suites call the functions directly on folders below a temporary root. They also look at what is
 * left on disk, since a refused call must create nothing and a failed save must leave no working
 * file. The last suite starts the real command line program with scripts in place of the desktop
 * tools and reads back the arguments those scripts recorded.
 */
#include "media/creator_ffmpeg_outputs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base64.hpp"
#include "media/creator_ffmpeg_render.hpp"
#include "platform/xdg/desktop_open.hpp"
#include "media/media_fixture.hpp"

namespace zem {
namespace outputs_test {
using namespace zem::media;
using namespace zem::platform::xdg;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(RenderInputs, FileNames) {
  // The kind is matched exactly, so "Video" and an empty kind both become "image". Of the
  // extension only ASCII letters and digits stay, at most eight of them and in their own case:
  // "mp4?x=1" gives mp4x1, and "../..//" has none left and becomes bin. The index is padded to
  // four digits but never cut, as 12345 shows.
  struct Case {
    const char* kind;
    std::uint32_t index;
    const char* ext;
    const char* name;
  } cases[] = {
      {"Video", 1, "mp4", "image_0001.mp4"},   {"bgm", 0, ".MP3", "bgm_0000.MP3"},
      {"audio", 3, "mp3", "audio_0003.mp3"},   {"video", 2, "mp4?x=1", "video_0002.mp4x1"},
      {"image", 0, "../..//", "image_0000.bin"}, {"", 12345, "abcdefghijk", "image_12345.abcdefgh"},
      {"image", 7, "p\u00e9ng", "image_0007.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_input_file_name(c.kind, c.index, c.ext), c.name) << c.ext;
}

TEST(RenderInputs, WrittenIntoTheRenderFolder) {
  TempDir dir;
  Folders folders = test::folders_under(dir.path());
  // The identifier becomes a folder name, so one that could climb out of the root is refused
  // before even the temporary root is made.
  auto bad = write_render_input(folders, "../x", 0, "image", "png", "data");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "Invalid render identifier.");
  EXPECT_FALSE(fs::exists(folders.temp_root));

  auto first = write_render_input(folders, test::kRenderId, 0, "bgm", ".MP3", "one");
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(*first, (render_temp_dir(folders.temp_root, test::kRenderId) / "bgm_0000.MP3").string());
  // ".MP3" and "MP3" lead to the same file name, so this second write has to replace the first
  // content and return the same path.
  auto again = write_render_input(folders, test::kRenderId, 0, "bgm", "MP3", "two");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(test::read_file(*first), "two");
  // The mask leaves just the permission bits to compare; the root must be open to its owner alone.
  EXPECT_EQ((fs::status(folders.temp_root).permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST(SavedVideos, FileNameHeader) {
  struct Case {
    // Escapes are decoded before the name is checked, so an encoded slash, NUL or line break is
    // refused like a plain one. Broken escapes, bytes that are not UTF-8, two dots in a row, and
    // ":" or "?" are refused as well. The extension may be in capitals.
    const char* header;
    const char* name;  // nullptr: refused as an invalid name
  } cases[] = {
      {"my%20clip.MP4", "my clip.MP4"},
      {"caf%C3%A9.mp4", "caf\u00e9.mp4"},
      {"%2F..%2Fx.mp4", nullptr},
      {"..%2Fx.mp4", nullptr},
      {"a%00.mp4", nullptr},
      {"a%0A.mp4", nullptr},
      {"a\t.mp4", nullptr},
      {"a%7F.mp4", nullptr},
      {"a%ZZ.mp4", nullptr},
      {"a%2.mp4", nullptr},
      {"%FF.mp4", nullptr},
      {"clip.mov", nullptr},
      {"", nullptr},
      {"a:b.mp4", nullptr},
      {"x%3F.mp4", nullptr},
      {"two..dots.mp4", nullptr},
  };
  for (const auto& c : cases) {
    auto got = decode_video_file_name(c.header);
    if (c.name) {
      ASSERT_TRUE(got.ok()) << c.header;
      EXPECT_EQ(*got, c.name);
    } else {
      ASSERT_FALSE(got.ok()) << c.header;
      EXPECT_EQ(got.message(), "Invalid file name.");
    }
  }
  // The limit includes the extension: 196 + 4 = 200 characters pass and 201 do not.
  EXPECT_TRUE(decode_video_file_name(std::string(196, 'a') + ".mp4").ok());
  EXPECT_FALSE(decode_video_file_name(std::string(197, 'a') + ".mp4").ok());
}

// Makes bytes that look like the start of an MP4: a four-byte box size, then "ftyp" at offset 4,
// then filler. Different fills let a test tell two saved videos apart.
std::string mp4_body(std::size_t size = 2048, char fill = 'v') {
  std::string body(size, fill);
  // The length 8 is needed because the text starts with NUL bytes, which would otherwise end it.
  // The literal is split after \x18 because the "f" of ftyp would be read as another hex digit.
  body.replace(0, 8, std::string("\0\0\0\x18" "ftyp", 8));
  return body;
}

TEST(SavedVideos, ChecksBeforeAnythingIsCreated) {
  TempDir dir;
  Folders folders = test::folders_under(dir.path());
  // A good name, so the cases that use it can fail only because of their payload.
  ipc::Headers named = {{"X-File-Name", "clip.mp4"}};
  struct Case {
    ipc::Payload payload;
    ipc::Headers headers;
    const char* error;
  };
  std::string no_ftyp = mp4_body();
  // Only the box type is changed; the size stays acceptable, so the refusal must come from the
  // missing "ftyp".
  no_ftyp.replace(4, 4, "moov");
  // The case of 1023 bytes has a correct start and is refused for its length alone. A header with
  // a raw non-ASCII character counts as missing rather than invalid: such names have to arrive
  // percent-encoded.
  Case cases[] = {
      {Json::object(), named, "Expected raw video bytes."},
      {ipc::RawBytes{mp4_body(1023)}, named, "The rendered video is not a valid MP4."},
      {ipc::RawBytes{no_ftyp}, named, "The rendered video is not a valid MP4."},
      {ipc::RawBytes{mp4_body()}, {}, "Missing file name."},
      {ipc::RawBytes{mp4_body()}, {{"x-file-name", "caf\u00e9.mp4"}}, "Missing file name."},
      {ipc::RawBytes{mp4_body()}, {{"x-file-name", "a%00.mp4"}}, "Invalid file name."},
      {ipc::RawBytes{mp4_body()}, {{"x-file-name", std::string(197, 'a') + ".mp4"}}, "Invalid file name."},
  };
  for (const auto& c : cases) {
    auto saved = save_rendered_video(folders, c.payload, c.headers);
    ASSERT_FALSE(saved.ok()) << c.error;
    EXPECT_EQ(saved.message(), c.error);
  }
  // None of the refused calls may have made the folder for saved videos.
  EXPECT_FALSE(fs::exists(video_subfolder(folders)));
}

TEST(SavedVideos, ReplacesOnlyWhenTheWriteSucceeds) {
  TempDir dir;
  Folders folders = test::folders_under(dir.path());
  auto first = save_rendered_video(folders, ipc::RawBytes{mp4_body(2048, 'a')}, {{"x-file-name", "my%20clip.MP4"}});
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ(*first, (dir / "videos" / "Zemora" / "my clip.MP4").string());
  // A plain space and %20 decode to the same name, so this save lands on the first file and must
  // replace all of it.
  auto second = save_rendered_video(folders, ipc::RawBytes{mp4_body(4096, 'b')}, {{"x-file-name", "my clip.MP4"}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(test::read_file(*first), mp4_body(4096, 'b'));

  // A folder in the way: the save fails and leaves it as it was.
  fs::create_directories(video_subfolder(folders) / "busy.mp4" / "inside");
  auto blocked = save_rendered_video(folders, ipc::RawBytes{mp4_body()}, {{"x-file-name", "busy.mp4"}});
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.message().starts_with("Could not save the video: ")) << blocked.message();
  EXPECT_TRUE(fs::exists(video_subfolder(folders) / "busy.mp4" / "inside"));
  // A name with a leading dot would be a working file that the failed or the finished saves did
  // not remove.
  for (const auto& e : fs::directory_iterator(video_subfolder(folders)))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();

  test::write_file(dir / "videos-file", "x");
  Folders blocked_folders = folders;
  // A regular file stands where the videos folder should be, so no folder can be created below it.
  blocked_folders.videos = dir / "videos-file";
  auto no_folder = save_rendered_video(blocked_folders, ipc::RawBytes{mp4_body()}, {{"x-file-name", "a.mp4"}});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_TRUE(no_folder.message().starts_with("Could not create the video folder: ")) << no_folder.message();
}

TEST(OpenOutput, OnlyAnExistingAbsoluteMp4) {
  TempDir dir;
  fs::create_directories(dir / "folder.mp4");
  test::write_file(dir / "clip.mov", "x");
  // In order: a folder with the right extension, a relative path, a missing file, another
  // extension, and a name that is nothing but the extension.
  const std::string refused[] = {(dir / "folder.mp4").string(), "relative/clip.mp4", (dir / "missing.mp4").string(),
                                 (dir / "clip.mov").string(), (dir / ".mp4").string()};
  // Created so that this path is refused for its name and not because it is missing.
  test::write_file(dir / ".mp4", "x");
  // The desktop is never asked to open a refused path.
  struct NeverOpens : platform::DesktopOpener {
    // Both methods fail with a message of their own, so if a refused path did reach the opener,
    // the comparison of messages below would catch it.
    Status open_path(const std::string& p) override { return fail("opened {}", p); }
    Status reveal_path(const std::string& p) override { return fail("revealed {}", p); }
  } opener;
  for (const auto& path : refused) {
    auto st = open_rendered_output(opener, path, false);
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.message(), "Only a rendered .mp4 file can be opened here.");
  }
  // Slashes stay and other special characters are escaped byte by byte, so é becomes two escapes.
  // The escaped apostrophe and comma matter when the address is put into a quoted list for gdbus,
  // as in the reveal test.
  EXPECT_EQ(file_uri("/a b/it's/caf\u00e9,1.mp4"), "file:///a%20b/it%27s/caf%C3%A9%2C1.mp4");
}

// The harness with stand-in desktop tools in ~/.local/bin (found before the
// system's), each recording its arguments.
class OpenOutputCli : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    bin_ = dir_ / "home" / ".local" / "bin";
    fs::create_directories(bin_);
    // The capital extension shows that opening ignores case too.
    test::write_file(dir_ / "Video.MP4", "x");
  }
  void tool(const std::string& name, int exit_code) {
    // The script writes one argument per line to a .tmp file and then renames it. recorded() waits
    // for the final name, so it can never read a half-written list.
    test::write_file(bin_ / name, "#!/bin/bash\nprintf '%s\\n' \"$@\" > \"" + (dir_ / (name + ".args")).string() +
                                      ".tmp\"\nmv \"" + (dir_ / (name + ".args")).string() + ".tmp\" \"" +
                                      (dir_ / (name + ".args")).string() + "\"\nexit " +
                                      std::to_string(exit_code) + "\n");
    // The script needs the execute bit to be started as a program.
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  test::ProcessOutput open(bool reveal) {
    // Building the arguments as JSON keeps the path correctly escaped whatever the temporary
    // folder is called.
    std::string args = Json{{"path", (dir_ / "Video.MP4").string()}, {"reveal", reveal}}.dump();
    return test::run_program({test::cli_path().string(), "invoke", "creator_open_output", args}, env_);
  }
  // The arguments a tool was started with, once it has run.
  std::vector<std::string> recorded(const std::string& name) {
    fs::path file = dir_ / (name + ".args");
    // The tool may still be running when the program has already returned, so this waits up to 500
    // x 10 ms = 5 s for its file.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test::split_lines(test::read_file(file));
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
  fs::path bin_;
};

TEST_F(OpenOutputCli, PlaysWithTheDefaultApplication) {
  tool("xdg-open", 0);
  auto out = open(false);
  EXPECT_EQ(out.out, "{\"ok\":true,\"value\":null}\n") << out.err;
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{(dir_ / "Video.MP4").string()});
}

TEST_F(OpenOutputCli, RevealsThroughTheFileManager) {
  tool("gdbus", 0);
  tool("xdg-open", 0);
  auto out = open(true);
  EXPECT_EQ(out.out, "{\"ok\":true,\"value\":null}\n") << out.err;
  // gdbus takes its values in GVariant text form: a list with one quoted address, then an empty
  // string as the startup id.
  EXPECT_EQ(recorded("gdbus"),
            (std::vector<std::string>{"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                                      "/org/freedesktop/FileManager1", "--method",
                                      "org.freedesktop.FileManager1.ShowItems",
                                      "['" + file_uri((dir_ / "Video.MP4").string()) + "']", "''"}));
  // A late fallback would otherwise be missed, so it gets a moment to appear before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_ / "xdg-open.args"));
}

TEST_F(OpenOutputCli, WithoutAFileManagerOpensTheFolder) {
  // Exit code 1 stands for a session without a file manager. The fallback opens the folder that
  // holds the video, not the video itself, which would start playing it.
  tool("gdbus", 1);
  tool("xdg-open", 0);
  auto out = open(true);
  EXPECT_EQ(out.out, "{\"ok\":true,\"value\":null}\n") << out.err;
  EXPECT_EQ(recorded("xdg-open"), std::vector<std::string>{dir_.path().string()});
}

}  // namespace
}  // namespace outputs_test
}  // namespace zem
