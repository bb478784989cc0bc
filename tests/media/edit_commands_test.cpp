// The brand edit, image edit and Blender commands through the harness: how
// their arguments are read and what reaches the caller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "media/media_fixture.hpp"

namespace zem {
namespace edit_commands_test {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The helpers return parsed answers instead of raw output, since these tests care about fields and
// messages. As each call is a new process, a change to env_ takes effect with the next invoke.
class EditCommands : public ::testing::Test {
 protected:
  void SetUp() override { env_ = test::isolated_env(dir_.path()); }
  // The answer is taken from the last line. When the program prints nothing, its error output is
  // wrapped as an error field, so a crash shows up in the failed comparison and back() is not
  // called on an empty list.
  Json invoke(const std::string& command, const Json& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", command, args.dump()}, env_);
    auto lines = test::split_lines(out.out);
    if (lines.empty()) return Json{{"error", "(no answer) " + out.err}};
    return Json::parse(lines.back(), nullptr, false);
  }
  // A successful answer has no error field. It is turned into a text with the full answer, which
  // cannot match an expected message.
  std::string error_of(const std::string& command, const Json& args) {
    Json answer = invoke(command, args);
    return answer.value("error", "(no error: " + answer.dump() + ")");
  }
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// The row with /nope.mp4 shows what reading tolerates: null contact lines and an unknown key both
// pass, and the error is about the missing clip. For Blender, a script of blanks counts as none,
// and a forbidden import is refused even when the label is null.
TEST_F(EditCommands, RequestsAreReadWithTheJsonReadersWords) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"rudo_video_brand_edit", {{"request", {{"title", "x"}}}},
       "invalid args `request` for command `rudo_video_brand_edit`: missing field `inputPath`"},
      {"rudo_video_brand_edit", {{"request", {{"inputPath", "/x.mp4"}, {"logoOpacity", "high"}}}},
       "invalid args `request` for command `rudo_video_brand_edit`: invalid type: string \"high\", expected f64"},
      {"rudo_video_brand_edit", {{"request", {{"inputPath", "/nope.mp4"}, {"contactLines", nullptr}, {"extra", 1}}}},
       "The downloaded clip is missing: /nope.mp4"},
      {"rudo_image_edit",
       {{"request",
         {{"input", "/in.png"}, {"output", ""}, {"logoPosition", ""}, {"logoSizePercent", 18}, {"logoOpacity", 1},
          {"watermark", ""}, {"contactLines", Json::array()}, {"accentColor", ""}}}},
       "invalid args `request` for command `rudo_image_edit`: missing field `shape`"},
      {"rudo_image_edit",
       {{"request",
         {{"input", "/in.png"}, {"output", ""}, {"shape", "square"}, {"logoPosition", ""}, {"logoSizePercent", 18},
          {"logoOpacity", 1}, {"watermark", ""}, {"contactLines", Json::array({1})}, {"accentColor", ""}}}},
       "invalid args `request` for command `rudo_image_edit`: invalid type: integer `1`, expected a string"},
      {"blender_run_script", {{"script", "   "}}, "No script to run"},
      {"blender_run_script", {{"script", "import shutil"}, {"label", nullptr}},
       "Refusing to run a model script containing `import shutil`"},
      {"blender_run_script", Json::object(),
       "invalid args `script` for command `blender_run_script`: command blender_run_script missing required key script"},
  };
  // The arguments are printed too, because several rows share one command and its name alone would
  // not identify the failing row.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

// A blank output asks for the default file. The shape is recognised despite its surrounding blanks
// and capital letter, and the answer gives it back trimmed as "Square". The 500x500 input is
// scaled up to 1080x1080.
TEST_F(EditCommands, ImageEditWritesTheDefaultFileInThePrivateTemporaryFolder) {
  const fs::path input = test::make_image(dir_.path() / "My Photo.png", "500x500");
  Json answer = invoke("rudo_image_edit", {{"request",
                                            {{"input", input.string()},
                                             {"output", "  "},
                                             {"shape", " Square "},
                                             {"logo", nullptr},
                                             {"logoPosition", "top-left"},
                                             {"logoSizePercent", 18},
                                             {"logoOpacity", 1},
                                             {"watermark", "mark"},
                                             {"contactLines", {"a@b.c"}},
                                             {"accentColor", "#123456"}}}});
  // The default name is built from the input's stem, blank included, with a jpg extension in place
  // of png.
  const std::string written = (dir_.path() / "run" / "zemora" / "zemra_post_My Photo.jpg").string();
  EXPECT_EQ(answer.dump(), Json({{"ok", true},
                                 {"value", {{"imagePath", written}, {"width", 1080}, {"height", 1080}, {"shape", "Square"}}}})
                               .dump());
  // The size is read from the file as well, since the reply alone would not prove what was
  // written.
  EXPECT_EQ(test::probe(written).video.value("height", 0), 1080);
}

TEST_F(EditCommands, BlenderStatusFollowsThePath) {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  // PATH now holds only an empty folder, so a Blender installed elsewhere on PATH cannot be found
  // by accident.
  env_["PATH"] = bin.string();
  Json answer = invoke("blender_status", Json::object());
  // A Blender under /opt can be reported even with an empty PATH folder, so the result depends on
  // the machine. The test accepts that answer if the path really lies there, and otherwise expects
  // the exact reply for a missing program.
  if (fs::exists("/opt") && answer["value"]["installed"] == true) {
    EXPECT_TRUE(answer["value"]["path"].get<std::string>().starts_with("/opt/")) << answer.dump();
  } else {
    EXPECT_EQ(answer["value"].dump(),
              Json({{"installed", false},
                    {"path", ""},
                    {"message", "Blender is not installed on this computer. Install it from blender.org and ask again."}})
                  .dump());
  }
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before its mode changes. The script prints nothing, so being installed cannot depend on
  // any version output.
  std::ofstream(bin / "blender") << "#!/bin/sh\n";
  ::chmod((bin / "blender").c_str(), 0755);
  answer = invoke("blender_status", Json::object());
  EXPECT_EQ(answer["value"]["installed"], true);
}

}  // namespace
}  // namespace edit_commands_test
}  // namespace zem
