// The media commands through the harness: argument reading, the bytes
// channel of creator_save_video, and a render fed by creator_ffmpeg_write_temp.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "media/media_fixture.hpp"


namespace zem {
namespace commands_test {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each call starts the command line program as a new process with env_. Nothing held in memory
// carries over between calls, so what one command leaves for another has to be on disk below dir_.
class MediaCli : public ::testing::Test {
 protected:
  void SetUp() override { env_ = test::isolated_env(dir_.path()); }
  // Returns the whole process result, because several tests compare the output byte for byte,
  // including its final newline.
  test::ProcessOutput invoke(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::cli_path().string(), "invoke"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, env_);
  }
  // A reply without an error yields a text that holds the full output, so a row that unexpectedly
  // succeeds shows what was printed when the comparison fails.
  std::string error_of(const std::string& command, const Json& args) {
    auto out = invoke({command, args.dump()});
    auto line = Json::parse(test::split_lines(out.out).back(), nullptr, false);
    return line.value("error", "(no error: " + out.out + ")");
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// A fault deep inside an argument is reported under the top-level key: a caption cue without its
// end is an error of `scenes`. The rows also fix the number rules, with 256 too large for a byte,
// and -1 and 1.5 both refused as a millisecond position.
TEST_F(MediaCli, ArgumentErrorsNameTheKey) {
  const std::string id = test::kRenderId;
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"creator_ffmpeg_render", {{"callId", id}, {"scenes", Json::array({Json::object()})}, {"outputPath", "/o.mp4"}},
       "invalid args `scenes` for command `creator_ffmpeg_render`: missing field `durationSeconds`"},
      {"creator_ffmpeg_render", {{"callId", id}, {"scenes", Json::array({"x"})}, {"outputPath", "/o.mp4"}},
       "invalid args `scenes` for command `creator_ffmpeg_render`: invalid type: string \"x\", expected struct "
       "FfmpegScene"},
      {"creator_ffmpeg_render",
       {{"callId", id}, {"scenes", Json::array({{{"durationSeconds", 1}, {"imagePath", nullptr}}})}, {"outputPath", "/o.mp4"}},
       "invalid args `scenes` for command `creator_ffmpeg_render`: invalid type: null, expected a string"},
      {"creator_ffmpeg_render",
       {{"callId", id},
        {"scenes", Json::array({{{"durationSeconds", 1}, {"captionCues", Json::array({{{"start", 0}, {"text", "a"}}})}}})},
        {"outputPath", "/o.mp4"}},
       "invalid args `scenes` for command `creator_ffmpeg_render`: missing field `end`"},
      {"creator_ffmpeg_write_temp",
       {{"callId", id}, {"index", 0}, {"kind", "image"}, {"extension", "png"}, {"bytes", Json::array({1, 256})}},
       "invalid args `bytes` for command `creator_ffmpeg_write_temp`: invalid value: integer `256`, expected u8"},
      {"creator_ffmpeg_write_temp",
       {{"callId", "nope"}, {"index", 0}, {"kind", "image"}, {"extension", "png"}, {"bytes", Json::array()}},
       "Invalid render identifier."},
      {"rudo_video_frame", {{"videoPath", "/x.mp4"}, {"atMs", -1}},
       "invalid args `atMs` for command `rudo_video_frame`: invalid value: integer `-1`, expected u64"},
      {"rudo_video_frame", {{"videoPath", "/x.mp4"}, {"atMs", 1.5}},
       "invalid args `atMs` for command `rudo_video_frame`: invalid type: floating point `1.5`, expected u64"},
      {"creator_ffmpeg_cancel", {{"callId", "{" + id + "}"}}, "Invalid render identifier."},
      {"creator_open_output", {{"path", "/nope.mp4"}}, "invalid args `reveal` for command `creator_open_output`: "
                                                      "command creator_open_output missing required key reveal"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command;
  // One row calls creator_ffmpeg_write_temp with a valid id but a bad byte. Its arguments must be
  // refused before the folder for that id is created.
  EXPECT_FALSE(fs::exists(dir_ / "run" / "zemora" / ("zem-creator-render-" + id)));
}

// Detection needs a real ffmpeg that the isolated environment can reach.
TEST_F(MediaCli, DetectAndCancel) {
  auto detect = invoke({"creator_ffmpeg_detect", "{}"});
  EXPECT_EQ(detect.exit_code, 0) << detect.out;
  EXPECT_NE(detect.out.find("\"installed\":true"), std::string::npos) << detect.out;
  // Cancelling an id that has no render running is a success with a null value.
  auto cancel = invoke({"creator_ffmpeg_cancel", Json{{"callId", test::kRenderId}}.dump()});
  EXPECT_EQ(cancel.out, "{\"ok\":true,\"value\":null}\n");
}

TEST_F(MediaCli, SaveVideoTakesTheRawBody) {
  std::string body(2048, 'm');
  // The explicit length of 8 is needed because the text starts with a zero byte, which would
  // otherwise end it at once. The literal is split before "ftyp" because f is a hex digit and
  // would be read as part of the \x escape.
  body.replace(0, 8, std::string("\0\0\0\x18" "ftyp", 8));
  test::write_file(dir_ / "body.bin", body);
  // The header carries the file name percent-encoded, so %20 arrives on disk as a blank.
  auto saved = invoke({"creator_save_video", "--bytes-file", (dir_ / "body.bin").string(), "--header",
                       "x-file-name:my%20clip.mp4"});
  const fs::path target = dir_ / "home" / "Videos" / "Zemora" / "my clip.mp4";
  EXPECT_EQ(saved.out, "{\"ok\":true,\"value\":" + json_quote(target.string()) + "}\n") << saved.err;
  EXPECT_EQ(test::read_file(target), body);

  // The file name is fine here. The refusal comes from the body being JSON instead of bytes.
  auto json_body = invoke({"creator_save_video", "{}", "--header", "x-file-name:a.mp4"});
  EXPECT_EQ(json_body.out, "{\"ok\":false,\"error\":\"Expected raw video bytes.\"}\n");

  // A session reads one JSON request per line from standard input. Raw bytes travel as base64 in
  // that form, with the headers as an object.
  std::string lines;
  // The names only turn bad once decoded: the first becomes "/../x.mp4" and the second holds a
  // zero byte. A check on the encoded text would see neither a slash nor a zero.
  const char* names[] = {"%2F..%2Fx.mp4", "a%00.mp4"};
  for (const char* name : names)
    lines += Json{{"id", name}, {"cmd", "creator_save_video"}, {"bytesBase64", base64_encode(body)},
                  {"headers", {{"x-file-name", name}}}}.dump() + "\n";
  auto session = test::run_program({test::cli_path().string(), "session"}, env_, lines);
  auto answers = test::split_lines(session.out);
  // One answer per request is required, otherwise the loop below could pass with nothing to look
  // at.
  ASSERT_EQ(answers.size(), 2u) << session.out;
  for (const auto& a : answers) EXPECT_NE(a.find("\"error\":\"Invalid file name.\""), std::string::npos) << a;
  // From the Zemora folder, "/../x.mp4" would climb one level and land here.
  EXPECT_FALSE(fs::exists(dir_ / "home" / "Videos" / "x.mp4"));
}

TEST_F(MediaCli, WriteTempTakesARawBodyWithItsFieldsInHeaders) {
  std::string body(3 << 20, '\0');
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats. The 3 MiB body
  // therefore holds zero bytes, line ends and bytes that are not valid text, and a channel that
  // altered one of them would fail the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  test::write_file(dir_ / "clip.bin", body);
  const std::string id = test::kRenderId;
  // The body file is the same for each call, so the headers alone decide the outcome.
  auto raw = [&](std::vector<std::string> headers) {
    std::vector<std::string> args = {"creator_ffmpeg_write_temp", "--bytes-file", (dir_ / "clip.bin").string()};
    for (auto& h : headers) args.insert(args.end(), {"--header", h});
    return invoke(args);
  };
  // The extension loses its dot, question mark and equals sign but keeps its capitals, so
  // ".MP4?x=1" becomes "MP4x1". The index is padded to four digits, which makes 3 into "0003".
  auto written = raw({"x-call-id:" + id, "x-index:3", "x-kind:video", "x-extension:.MP4?x=1"});
  const fs::path target = dir_ / "run" / "zemora" / ("zem-creator-render-" + id) / "video_0003.MP4x1";
  EXPECT_EQ(written.out, "{\"ok\":true,\"value\":" + json_quote(target.string()) + "}\n") << written.err;
  EXPECT_EQ(test::read_file(target), body);

  // Each row leaves out or spoils exactly one header. The index 4294967296 is 2^32, one more than
  // an unsigned 32-bit number can hold.
  struct Case {
    std::vector<std::string> headers;
    std::string error;
  } cases[] = {
      {{"x-index:0", "x-kind:image", "x-extension:png"}, "Missing header x-call-id."},
      {{"x-call-id:" + id, "x-kind:image", "x-extension:png"}, "Missing header x-index."},
      {{"x-call-id:" + id, "x-index:-1", "x-kind:image", "x-extension:png"}, "Invalid header x-index."},
      {{"x-call-id:" + id, "x-index:4294967296", "x-kind:image", "x-extension:png"}, "Invalid header x-index."},
      {{"x-call-id:" + id, "x-index:1", "x-extension:png"}, "Missing header x-kind."},
      {{"x-call-id:" + id, "x-index:1", "x-kind:image"}, "Missing header x-extension."},
      {{"x-call-id:../x", "x-index:1", "x-kind:image", "x-extension:png"}, "Invalid render identifier."},
  };
  for (const auto& c : cases) {
    auto out = raw(c.headers);
    EXPECT_EQ(out.out, "{\"ok\":false,\"error\":" + json_quote(c.error) + "}\n") << c.error;
  }
  // The folder itself exists from the successful write above, so the test looks for the name that
  // index 1, kind image and extension png would produce.
  EXPECT_FALSE(fs::exists(target.parent_path() / "image_0001.png"));
}

// Two processes take part: a session writes the image and answers with its path, then a separate
// render reads that path. They share only the folder on disk, which is named after the call id.
TEST_F(MediaCli, RenderFromInputsWrittenAsBytes) {
  auto png = test::read_file(test::make_image(dir_ / "in.png"));
  Json bytes = Json::array();
  // The loop variable is unsigned so that bytes above 127 stay positive. A PNG starts with byte
  // 137, which a signed char would turn into -119, and that does not fit the unsigned bytes the
  // command accepts.
  for (unsigned char c : png) bytes.push_back(c);
  const std::string out = (dir_ / "Videos" / "reel.mp4").string();
  // The request goes through standard input, so the long list of numbers does not have to fit into
  // a command line argument.
  std::string lines =
      Json{{"id", 1},
           {"cmd", "creator_ffmpeg_write_temp"},
           {"args", {{"callId", test::kRenderId}, {"index", 0}, {"kind", "image"}, {"extension", ".png"}, {"bytes", bytes}}}}
          .dump() +
      "\n";
  auto written = test::run_program({test::cli_path().string(), "session"}, env_, lines);
  auto answer = Json::parse(test::split_lines(written.out).at(0));
  ASSERT_TRUE(answer["ok"].get<bool>()) << written.out;
  const std::string input = answer["value"];
  EXPECT_EQ(input, (dir_ / "run" / "zemora" / ("zem-creator-render-" + std::string(test::kRenderId)) / "image_0000.png")
                       .string());

  Json scenes = Json::array({{{"durationSeconds", 0.5}, {"imagePath", input}, {"caption", "from bytes"}}});
  auto render = invoke({"creator_ffmpeg_render", Json{{"callId", test::kRenderId}, {"scenes", scenes}, {"outputPath", out}}.dump()});
  auto out_lines = test::split_lines(render.out);
  // The render prints two events before its answer, so the order of the three lines matters.
  // Scenes are counted from 1 in the progress event.
  ASSERT_EQ(out_lines.size(), 3u) << render.out << render.err;
  EXPECT_EQ(out_lines[0], "{\"event\":\"creator-ffmpeg-progress\",\"payload\":{\"callId\":\"" +
                              std::string(test::kRenderId) + "\",\"sceneIndex\":1,\"totalScenes\":1}}");
  EXPECT_EQ(out_lines[1], "{\"event\":\"creator-ffmpeg-done\",\"payload\":{\"callId\":\"" +
                              std::string(test::kRenderId) + "\",\"success\":true,\"cancelled\":false}}");
  EXPECT_EQ(out_lines[2], "{\"ok\":true,\"value\":{\"success\":true,\"cancelled\":false,\"outputPath\":" +
                              json_quote(out) + ",\"error\":\"\"}}");
  test::expect_vertical_mp4(out, 0.5);
  // Another render under the same id would need its inputs written again.
  EXPECT_FALSE(fs::exists(fs::path(input).parent_path())) << "the render removes its folder, inputs included";
}

}  // namespace
}  // namespace commands_test
}  // namespace zem
