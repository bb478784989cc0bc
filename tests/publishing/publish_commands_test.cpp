// The publishing commands as the web view meets them: through the real
// dispatcher of zemora-cli, with every host setting pointed at the suite's
// fake services and the processing wait set to nothing.
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace publish_commands_test {
namespace {

namespace fs = std::filesystem;
using test::json_reply;
using test::Scripted;

// Starts the built zemora-cli as a child process for each command and reads back the JSON lines it
// prints. SetUp gives the child an isolated environment under dir_ and points its hosts at
// server_, so a test scripts the replies first and then calls invoke or answer. What those two
// print gathers in outputs_, which audit_home_and_output searches together with the files left on
// disk. The tests go from refused arguments through downloads and uploads to the memory used for
// large files; the last one starts the program through measured_run, so its output does not reach
// outputs_.
class PublishCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = test::isolated_env(dir_.path());
    // All these hosts share one address, so the tests can tell them apart by the request path
    // alone.
    for (const char* key : {"ACCOUNT_SERVICE_BASE", "GRAPH_API_HOST", "GRAPH_VIDEO_HOST", "GRAPH_UPLOAD_HOST",
                            "GOOGLE_API_HOST", "YOUTUBE_WEB_BASE", "FACEBOOK_WEB_BASE"})
      env_[std::string("ZEMORA_") + key] = server_.base();
    // The base ends in a slash here while the scripted routes have single slashes, so the program
    // has to join the two without doubling it.
    env_["ZEMORA_INSTAGRAM_GRAPH_BASE"] = server_.base() + "/v23.0/";
    // The child really sleeps between status checks, as a fake clock in the test cannot reach into
    // another process.
    env_["ZEMORA_PUBLISH_STATUS_WAIT_MS"] = "0";
    clip_ = dir_ / "media" / "clip.mp4";
    test::write_bytes(clip_, "clip bytes");
  }
  // Every line the command printed, events first, the answer last.
  std::vector<Json> invoke(const std::string& command, const Json& args) {
    auto out = test::run_program({test::cli_path().string(), "invoke", command, args.dump()}, env_);
    // Kept before parsing, and with stderr included, so the later search also covers text that is
    // no JSON.
    outputs_ += out.out + out.err;
    std::vector<Json> lines;
    // With exceptions turned off, a line that is not JSON becomes a discarded value, and the test
    // fails on its comparison instead of on a throw.
    for (const auto& line : test::split_lines(out.out)) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
  }
  // Needs at least one printed line, since back() on an empty list is undefined.
  Json answer(const std::string& command, const Json& args) { return invoke(command, args).back(); }
  // No file the program left under its home, and nothing it printed, shows the token.
  void audit_home_and_output() {
    // Looks for one word out of the token, so a token that was printed cut short is found too.
    EXPECT_EQ(outputs_.find("SENTINEL"), std::string::npos) << outputs_;
    for (auto& e : fs::recursive_directory_iterator(dir_.path())) {
      // The clip is the test's own input and not something the program wrote.
      if (!e.is_regular_file() || e.path() == clip_) continue;
      EXPECT_EQ(test::read_bytes(e.path()).find("SENTINEL"), std::string::npos) << e.path();
    }
  }

  test::TempDir dir_;
  test::FakePublishServer server_;
  std::map<std::string, std::string> env_;
  fs::path clip_;
  std::string outputs_;
};

TEST_F(PublishCommands, ArgumentsAreCheckedByTheCommandLayer) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Each row breaks one argument. Commands that take a request object blame `request` and name the
  // field in the reason, while the others blame the key itself. The two thumbOffsetMs rows
  // separate a negative integer, which is an invalid value, from a fraction, which is an invalid
  // type.
  const std::vector<Case> cases = {
      {"rudo_youtube_upload", {{"request", {{"accessToken", "t"}, {"videoPath", "/v.mp4"}}}},
       "invalid args `request` for command `rudo_youtube_upload`: missing field `title`"},
      {"rudo_youtube_upload", {{"request", {{"accessToken", "t"}, {"videoPath", "/v"}, {"title", "x"}, {"tags", "a"}}}},
       "invalid args `request` for command `rudo_youtube_upload`: invalid type: string \"a\", expected a sequence"},
      {"rudo_instagram_reel",
       {{"request", {{"accessToken", "t"}, {"accountId", "1"}, {"videoPath", "/v"}, {"thumbOffsetMs", -5}}}},
       "invalid args `request` for command `rudo_instagram_reel`: invalid value: integer `-5`, expected u64"},
      {"rudo_instagram_reel",
       {{"request", {{"accessToken", "t"}, {"accountId", "1"}, {"videoPath", "/v"}, {"thumbOffsetMs", 1.5}}}},
       "invalid args `request` for command `rudo_instagram_reel`: invalid type: floating point `1.5`, expected u64"},
      {"rudo_facebook_video", {{"request", {{"pageAccessToken", "t"}, {"videoPath", "/v"}}}},
       "invalid args `request` for command `rudo_facebook_video`: missing field `pageId`"},
      {"rudo_drive_download", {{"accessToken", "t"}, {"fileId", "a"}},
       "invalid args `fileName` for command `rudo_drive_download`: command rudo_drive_download missing required key fileName"},
      {"rudo_publish_cleanup", {{"paths", "/x"}},
       "invalid args `paths` for command `rudo_publish_cleanup`: invalid type: string \"/x\", expected a sequence"},
      {"instagram_publish_now", {{"zemToken", "z"}, {"videoPath", "/v"}, {"caption", 1}, {"accessToken", "a"}, {"igUserId", "1"}},
       "invalid args `caption` for command `instagram_publish_now`: invalid type: integer `1`, expected a string"},
      {"instagram_publish_image_now", {{"zemToken", "z"}, {"imagePath", "/i"}, {"caption", "c"}, {"accessToken", "a"}},
       "invalid args `igUserId` for command `instagram_publish_image_now`: command instagram_publish_image_now missing required key igUserId"},
      {"rudo_instagram_photo", {{"request", {{"accessToken", "t"}, {"accountId", "1"}, {"imagePath", "/i"}}}},
       "invalid args `request` for command `rudo_instagram_photo`: missing field `zemToken`"},
      {"rudo_facebook_photo", {{"request", "x"}},
       "invalid args `request` for command `rudo_facebook_photo`: invalid type: string \"x\", expected struct FacebookPhotoRequest"},
  };
  // A call that was wrongly accepted has no error key, so it gives an empty string and fails the
  // comparison with the command's name.
  for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args).value("error", ""), c.error) << c.command;
  // Arguments are checked before any request is made, so none of the refused calls may appear in
  // the log.
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(PublishCommands, ADriveClipIsFetchedAndCleanedUp) {
  server_.script("GET", "/drive/v3/files/file1", {test::bytes_reply(200, "drive bytes")});
  auto got = answer("rudo_drive_download", {{"accessToken", test::kSentinel}, {"fileId", "file1"}, {"fileName", "Holiday.MOV"}});
  ASSERT_TRUE(got.value("ok", false)) << got.dump();
  const std::string path = got["value"];
  // The saved name is the file id, a dash, the given name with its dot turned into an underscore,
  // and the extension again: file1 and Holiday.MOV give file1-Holiday_MOV.MOV.
  EXPECT_TRUE(path.ends_with("/zem-flow-publish/file1-Holiday_MOV.MOV")) << path;
  EXPECT_EQ(test::read_bytes(path), "drive bytes");
  // Passes one file the program downloaded and one it did not. The answer counts the files
  // removed, so 1 means that the clip was left alone.
  auto cleaned = answer("rudo_publish_cleanup", {{"paths", Json::array({path, clip_.string()})}});
  EXPECT_EQ(cleaned.dump(), R"({"ok":true,"value":1})");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(clip_));
  audit_home_and_output();
}

TEST_F(PublishCommands, InstagramPublishNowReportsStagesAndAlwaysResolves) {
  server_.script("POST", "/api/proxy/instagram/upload-video", {json_reply(200, R"({"url":"https://relay/x.mp4","id":"r1"})")});
  server_.script("POST", "/v23.0/1784/media", {json_reply(200, R"({"id":"c1"})")});
  // The two replies are used in turn, so the command has to check a second time before it may
  // publish.
  server_.script("GET", "/v23.0/c1", {json_reply(200, R"({"status_code":"IN_PROGRESS"})"), json_reply(200, R"({"status_code":"FINISHED"})")});
  server_.script("POST", "/v23.0/1784/media_publish", {json_reply(200, R"({"id":"m1"})")});
  const Json args = {{"zemToken", test::kSentinel}, {"videoPath", clip_.string()}, {"caption", "hi"},
                     {"accessToken", test::kSentinel}, {"igUserId", "1784"}};
  auto lines = invoke("instagram_publish_now", args);
  // Two events and the answer: the extra status check must not print another progress line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].dump(), R"({"event":"instagram-publish-progress","payload":{"stage":"uploading"}})");
  EXPECT_EQ(lines[1].dump(), R"({"event":"instagram-publish-progress","payload":{"stage":"publishing"}})");
  EXPECT_EQ(lines[2].dump(), R"({"ok":true,"value":{"success":true,"permalink":"m1","error":null}})");
  // No reply is scripted for this delete, and the command has still reported success above.
  EXPECT_EQ(server_.requests_to("DELETE", "/api/proxy/instagram/upload-video/r1").size(), 1u);

  Json missing = args;
  missing["videoPath"] = (dir_ / "gone.mp4").string();
  auto failed = answer("instagram_publish_now", missing);
  // A failed publish still answers ok, with the failure inside value, so a caller has to look at
  // value.success and not at ok alone.
  EXPECT_TRUE(failed.value("ok", false));
  EXPECT_EQ(failed["value"]["success"], false);
  // Compares just the beginning, because the rest holds the temporary path and the system's own
  // message.
  EXPECT_TRUE(failed["value"]["error"].get<std::string>().starts_with("Could not read the rendered video at "));
  audit_home_and_output();
}

TEST_F(PublishCommands, EachUploadCommandReachesItsHost) {
  // The YouTube upload takes two requests: the first is answered with a Location header, and the
  // file then goes by PUT to that address. The id in the second answer becomes part of the video's
  // url.
  Scripted session = json_reply(200, "{}");
  session.headers.emplace_back("Location", "{self}/upload/session/s1");
  server_.script("POST", "/upload/youtube/v3/videos", {session});
  server_.script("PUT", "/upload/session/s1", {json_reply(200, R"({"id":"yt1"})")});
  server_.script("POST", "/v20.0/55/media", {json_reply(200, R"({"id":"c9"})")});
  server_.script("POST", "/ig-api-upload/v20.0/c9", {json_reply(200, R"({"success":true})")});
  server_.script("GET", "/v20.0/c9", {json_reply(200, R"({"status_code":"FINISHED"})")});
  server_.script("POST", "/v20.0/55/media_publish", {json_reply(200, R"({"id":"m9"})")});
  // This command makes one more request after publishing to fetch the permalink, so its url is a
  // real link, where instagram_publish_now hands back the media id.
  server_.script("GET", "/v20.0/m9", {json_reply(200, R"({"permalink":"https://ig/p/m9"})")});
  server_.script("POST", "/v20.0/77/videos", {json_reply(200, R"({"id":"fb1"})")});

  auto yt = answer("rudo_youtube_upload",
                   {{"request", {{"accessToken", test::kSentinel}, {"videoPath", clip_.string()}, {"title", "T"}}}});
  EXPECT_EQ(yt["value"]["url"], server_.base() + "/shorts/yt1") << yt.dump();
  auto reel = answer("rudo_instagram_reel",
                     {{"request", {{"accessToken", test::kSentinel}, {"accountId", "55"}, {"videoPath", clip_.string()}}}});
  EXPECT_EQ(reel.dump(), R"({"ok":true,"value":{"platform":"instagram","id":"m9","url":"https://ig/p/m9"}})");
  auto fb = answer("rudo_facebook_video",
                   {{"request", {{"pageAccessToken", test::kSentinel}, {"pageId", "77"}, {"videoPath", clip_.string()}}}});
  EXPECT_EQ(fb["value"]["url"], server_.base() + "/77/videos/fb1") << fb.dump();

  // Page 78 has no scripted route, so the fake server answers 404; the command must pass on both
  // the status and the server's message.
  auto refused = answer("rudo_facebook_video",
                        {{"request", {{"pageAccessToken", test::kSentinel}, {"pageId", "78"}, {"videoPath", clip_.string()}}}});
  EXPECT_EQ(refused.value("error", ""),
            "Facebook Page video upload failed (HTTP 404): no such route on the fake server");
  audit_home_and_output();
}

// Runs `zemora-cli invoke ARGS` from a small parent, so the peak resident
// size it reports is the program's own and not the forking test's.
struct Measured {
  int exit_code = -1;
  std::string out, err;
  // Filled from ru_maxrss, which Linux reports in kilobytes.
  long peak_rss_kb = 0;
};

Measured measured_run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // The Python parent runs what follows the script as a command, passes on its output and exit
  // code, and adds a last stderr line "peak N" with the largest resident size among its finished
  // children, here the program alone.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import resource, subprocess, sys\n"
                                   "r = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
                                   "sys.stdout.write(r.stdout)\n"
                                   "sys.stderr.write(r.stderr + '\\npeak ' + str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
                                   "sys.exit(r.returncode)\n",
                                   test::cli_path().string(), "invoke"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = test::run_program(argv, env);
  Measured m{out.exit_code, out.out, out.err, 0};
  // Searches from the end, so the word in the program's own stderr cannot be taken for the added
  // line. Without that line the peak stays 0 and would pass an upper limit, so the exit code has
  // to be asserted first.
  if (auto at = out.err.rfind("peak "); at != std::string::npos) m.peak_rss_kb = std::stol(out.err.substr(at + 5));
  return m;
}

// A clip far larger than the program's own footprint goes up and comes
// down without ever being held whole in memory.
TEST_F(PublishCommands, LargeFilesStreamBothWays) {
  auto measured = [&](const std::vector<std::string>& args) { return measured_run(args, env_); };
  // 32 MiB is 32768 kB, above the limit of 28 * 1024 = 28672 kB used below, so a program that held
  // the whole file could not stay under it.
  constexpr std::size_t kSize = 32u << 20;
  const fs::path big = dir_ / "media" / "big.mp4";
  { std::ofstream(big, std::ios::binary).put('B'); }
  // Extends the one-byte file to full size; the added bytes read as zeros, and the test never has
  // to build them in memory.
  fs::resize_file(big, kSize);
  server_.script("POST", "/v20.0/77/videos", {json_reply(200, R"({"id":"fb2"})")});
  std::string drive_body(kSize, 'd');
  server_.script("GET", "/drive/v3/files/big", {test::bytes_reply(200, drive_body)});
  drive_body.clear();
  // clear() keeps the capacity, so this asks for the 32 MiB to be given back before the program is
  // started.
  drive_body.shrink_to_fit();

  auto up = measured({"rudo_facebook_video",
                       Json{{"request", {{"pageAccessToken", "page-token-123"}, {"pageId", "77"}, {"videoPath", big.string()}}}}.dump()});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  auto sent = server_.requests_to("POST", "/v20.0/77/videos").at(0);
  // Strictly greater, because the request body carries more than the file's bytes alone.
  EXPECT_GT(sent.body.size(), kSize);
  EXPECT_LT(up.peak_rss_kb, 28 * 1024) << "the upload held the file in memory";

  auto down = measured({"rudo_drive_download",
                         Json{{"accessToken", "drive-token-123"}, {"fileId", "big"}, {"fileName", "big.mp4"}}.dump()});
  ASSERT_EQ(down.exit_code, 0) << down.out << down.err;
  // The answer is the last line printed, and its value is the path of the saved file.
  auto saved = Json::parse(test::split_lines(down.out).back())["value"].get<std::string>();
  // Checks the size on disk, so a download that stopped early cannot pass on its low memory use.
  EXPECT_EQ(fs::file_size(saved), kSize);
  EXPECT_LT(down.peak_rss_kb, 28 * 1024) << "the download held the file in memory";
}

}  // namespace
}  // namespace publish_commands_test
}  // namespace zem
