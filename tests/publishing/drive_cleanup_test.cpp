// Drive downloads into the publish work folder and the cleanup of a flow's
// files, against the fake Drive of the suite.
#include <sys/stat.h>

#include "core/base64.hpp"
#include "media/rudo_publish.hpp"
#include "publishing/drive_download.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace drive_cleanup_test {
namespace {

namespace fs = std::filesystem;
using namespace publishing;
using test::bytes_reply;
using test::closed_reply;
using test::cut_reply;
using test::json_reply;
using test::redirect_reply;
using test::Scripted;

TEST(DriveName, Table) {
  // The whole name, dot included, becomes the stem, and the part after the last dot is added again
  // as the extension, cut to six characters ("quicktime" gives "quickt"). A name with no dot,
  // nothing after it or only a leading one gets "mp4". Ids drop other characters, so "a/b?c" is
  // "abc", and an id with nothing left becomes "clip".
  struct Case {
    const char* id;
    const char* name;
    const char* saved;
  } cases[] = {
      {"abc", "Clip 1.mov", "abc-Clip_1_mov.mov"},
      {"abc", "clip", "abc-clip.mp4"},
      {"abc", "movie.quicktime", "abc-movie_quicktime.quickt"},
      {"abc", "ends.", "abc-ends_.mp4"},
      {"abc", "", "abc-clip.mp4"},
      {"abc", ".hidden", "abc-_hidden.mp4"},
      {"a/b?c", "x.m-p4", "abc-x_m-p4.mp4"},
      {"1_2-3", "v.MP4", "1_2-3-v_MP4.MP4"},
      {"abc", "../../etc/passwd.sh", "abc-______etc_passwd_sh.sh"},
      {"abc", "dir/name.webm", "abc-dir_name_webm.webm"},
      {"\xe2\x98\x83", "x.mp4", "clip-x_mp4.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_saved_name(c.id, c.name), c.saved) << c.id << " " << c.name;
}

class Drive : public test::PublishTest {
 protected:
  // The token comes last here so that it can have a default; drive_download takes it before the
  // id.
  Result<std::string> download(const std::string& id, const std::string& name,
                               const std::string& token = test::kSentinel) {
    return drive_download(env_, token, id, name);
  }
  // Every entry of the work folder, part files included.
  std::vector<std::string> work_files() {
    std::vector<std::string> out;
    // Some failures come before the folder is made. A missing folder counts as empty, so the tests
    // can compare both situations the same way.
    if (!fs::exists(work_dir())) return out;
    for (auto& e : fs::directory_iterator(work_dir())) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Drive, SavesTheBytesUnderTheirNameAndSendsTheTrimmedTokenOnce) {
  std::string bytes(300000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values, zero included. Text handling that stops
  // at a zero byte or changes line ends would show up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  server_.script("GET", "/drive/v3/files/abc", {bytes_reply(200, bytes)});
  // The id loses "/" and "?" in the request path as well as in the file name. The blanks and the
  // newline around the token must be gone before it goes into the header.
  auto saved = download("a/b?c", "Clip 1.mov", std::string("  ") + test::kSentinel + "\n");
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(*saved, (work_dir() / "abc-Clip_1_mov.mov").string());
  EXPECT_EQ(test::read_bytes(*saved), bytes);
  // One entry in the listing also means that no part file was left beside the finished one.
  EXPECT_EQ(work_files(), std::vector<std::string>{"abc-Clip_1_mov.mov"});
  struct stat st;
  ASSERT_EQ(::stat(work_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, "alt=media&supportsAllDrives=true");
  EXPECT_EQ(log[0].header("Authorization"), std::string("Bearer ") + test::kSentinel);
}

TEST_F(Drive, AgainUnderTheSameNameReplacesTheCopy) {
  // The replies are used in order: the first download gets "first", the next one "second".
  server_.script("GET", "/drive/v3/files/abc", {bytes_reply(200, "first"), bytes_reply(200, "second")});
  ASSERT_TRUE(download("abc", "a.mp4").ok());
  auto again = download("abc", "a.mp4");
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(test::read_bytes(*again), "second");
  EXPECT_EQ(work_files().size(), 1u);
}

TEST_F(Drive, FailuresSayWhatBrokeLeaveNoFileAndNeverShowTheToken) {
  // error_start is only a prefix, because the text after a transport error varies. A token echoed
  // by the server must come out as [hidden], whether it appears as it is, in base64, or cut short
  // and in other letter case. Text around it stays readable.
  struct Case {
    const char* name;
    std::vector<Scripted> replies;
    std::string id;
    std::string token;
    std::string error_start;
  } cases[] = {
      {"blank token", {}, "abc", " \t", "Google Drive is not connected. Connect Google Drive in Settings \u2192 Connected Services Directory."},
      {"no id", {}, " /?.* ", test::kSentinel, "Drive file id is missing."},
      {"404 of the real shape",
       {json_reply(404, R"({"error":{"code":404,"message":"File not found: abc.","errors":[]}})")}, "abc",
       test::kSentinel, "Drive download failed (HTTP 404): File not found: abc."},
      {"error body echoing the token",
       {json_reply(401, std::string(R"({"error":{"message":"bad token )") + "SENTINEL-tok3n/+=?&\\\"x" + R"("}})")},
       "abc", test::kSentinel, "Drive download failed (HTTP 401): bad token [hidden]"},
      {"error body echoing the token encoded and cut",
       {json_reply(401, R"({"error":{"message":"bad credentials )" + base64_encode(test::kSentinel) + R"( for sentinel-tok3n/..."}})")},
       "abc", test::kSentinel, "Drive download failed (HTTP 401): bad credentials [hidden] for [hidden]..."},
      {"a body cut in the middle", {cut_reply(std::string(5000, 'v'), 20000)}, "abc", test::kSentinel,
       "Drive download was interrupted: "},
      {"no answer at all", {closed_reply()}, "abc", test::kSentinel, "Drive download failed: "},
      {"a redirect loop", {redirect_reply(302, "/drive/v3/files/abc")}, "abc", test::kSentinel,
       "Drive download failed: "},
      {"a redirect to another scheme", {redirect_reply(302, "file:///etc/passwd")}, "abc", test::kSentinel,
       "Drive download failed: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, and env_ is pointed at it, so neither scripted replies nor
    // logged requests carry over.
    test::FakePublishServer server;
    env_.hosts.google_api = server.base();
    server.script("GET", "/drive/v3/files/abc", c.replies);
    auto got = download(c.id, "x.mp4", c.token);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.message().starts_with(c.error_start)) << got.message();
    EXPECT_EQ(work_files(), std::vector<std::string>{}) << c.name;
    // A blank token or an id with no usable characters has to be refused before any request goes
    // out.
    if (c.replies.empty()) {
      EXPECT_TRUE(server.log().empty());
    }
    // The token may appear in requests for the file itself, but not elsewhere and not in the
    // message shown to the user.
    test::expect_sentinel_only_in(
        server.log(), [](const test::LoggedRequest& r) { return r.path == "/drive/v3/files/abc"; }, {got.message()});
  }
}

TEST_F(Drive, ARedirectToAnotherHostGetsNoAuthorization) {
  // The blob is served under a different host name, so following this redirect leaves the host the
  // token was meant for.
  server_.script("GET", "/drive/v3/files/abc", {redirect_reply(302, "{other}/blob/abc?sig=1")});
  server_.script("GET", "/blob/abc", {bytes_reply(200, "from the blob host")});
  auto saved = download("abc", "a.mp4");
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(test::read_bytes(*saved), "from the blob host");
  auto blob = server_.requests_to("GET", "/blob/abc");
  ASSERT_EQ(blob.size(), 1u);
  EXPECT_FALSE(blob[0].has_header("Authorization"));
  // Takes the port after the last colon of the other base: one ending in ":4000" gives
  // "localhost:4000". This proves that the request really went to the other host name.
  EXPECT_EQ(blob[0].header("Host"), "localhost:" + server_.other_base().substr(server_.other_base().rfind(':') + 1));
  test::expect_sentinel_only_in(
      server_.log(), [](const test::LoggedRequest& r) { return r.path == "/drive/v3/files/abc"; }, {*saved});
}

TEST_F(Drive, ARedirectOnTheSameHostKeepsAuthorization) {
  // The counterpart to the test above: the target is a plain path on the same host, so the token
  // has to go along, or Drive would refuse the second request.
  server_.script("GET", "/drive/v3/files/abc", {redirect_reply(307, "/moved/abc")});
  server_.script("GET", "/moved/abc", {bytes_reply(200, "moved")});
  ASSERT_TRUE(download("abc", "a.mp4").ok());
  auto moved = server_.requests_to("GET", "/moved/abc");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].header("Authorization"), std::string("Bearer ") + test::kSentinel);
}

TEST_F(Drive, AWorkFolderThatCannotBeMadeFailsBeforeAnyFileIsWritten) {
  // The parent must exist before the plain file can be put where the work folder belongs.
  fs::create_directories(folders_.temp_root);
  test::write_bytes(work_dir(), "a plain file in the way");
  // A good reply is ready, so the folder is the one thing that can make this download fail.
  server_.script("GET", "/drive/v3/files/abc", {bytes_reply(200, "bytes")});
  auto got = download("abc", "a.mp4");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.message().starts_with("Could not create the publish work folder: ")) << got.message();
}

class Cleanup : public test::PublishTest {};

TEST_F(Cleanup, DeletesOnlyRegularFilesInsideTheWorkFolder) {
  // Makes the folder first, since the files below are written straight into it.
  ASSERT_TRUE(media::publish_work_dir(folders_).ok());
  const fs::path inside = work_dir() / "a.mp4";
  const fs::path elsewhere = dir_ / "elsewhere.mp4";
  // As text this path starts with the work folder, but ".." leads out of it. Comparing prefixes
  // without resolving the path would delete the file.
  const fs::path escaped = work_dir() / ".." / "escaped.mp4";
  test::write_bytes(inside, "x");
  test::write_bytes(elsewhere, "x");
  test::write_bytes(folders_.temp_root / "escaped.mp4", "x");
  fs::create_directories(work_dir() / "sub");
  // A file in a real subfolder still counts as inside, unlike one reached through the linked
  // folder below.
  test::write_bytes(work_dir() / "sub" / "deep.mp4", "x");
  // A link inside the folder to a file outside, and a linked folder.
  fs::create_symlink(elsewhere, work_dir() / "link.mp4");
  fs::create_directories(dir_ / "outside");
  test::write_bytes(dir_ / "outside" / "victim.mp4", "x");
  // victim.mp4 is a regular file and its path runs through the work folder, yet it really lies
  // outside. Only resolving the link shows that.
  fs::create_directory_symlink(dir_ / "outside", work_dir() / "linkdir");

  const std::vector<std::string> paths = {inside.string(),
                                          work_dir().string(),
                                          elsewhere.string(),
                                          escaped.string(),
                                          (work_dir() / "link.mp4").string(),
                                          (work_dir() / "linkdir" / "victim.mp4").string(),
                                          (work_dir() / "sub").string(),
                                          (work_dir() / "missing.mp4").string(),
                                          "a.mp4",
                                          (work_dir() / "sub" / "deep.mp4").string()};
  auto removed = media::cleanup_publish_files(paths, folders_);
  ASSERT_TRUE(removed.ok()) << removed.message();
  // Only a.mp4 and sub/deep.mp4 are regular files inside. Folders, links, outside files and the
  // missing one are skipped without turning the result into an error.
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(work_dir() / "sub" / "deep.mp4"));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(folders_.temp_root / "escaped.mp4"));
  // Asks about the link itself; exists() would follow it and say only that the target is there.
  EXPECT_TRUE(fs::is_symlink(work_dir() / "link.mp4"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "victim.mp4"));
  EXPECT_TRUE(fs::is_directory(work_dir() / "sub"));
  // The same list again finds both files gone and removes nothing, so a repeated cleanup does no
  // harm.
  EXPECT_EQ(*media::cleanup_publish_files(paths, folders_), 0u);
}

TEST_F(Cleanup, AnEmptyListCreatesTheFolderAndAWideFolderIsNarrowed) {
  // Even with nothing to delete, the call makes the work folder.
  EXPECT_EQ(*media::cleanup_publish_files({}, folders_), 0u);
  ASSERT_TRUE(fs::is_directory(work_dir()));
  // Opens the folder to everyone. Asking for the work folder again must bring an existing one back
  // to 0700, not only set that mode when it is created.
  fs::permissions(work_dir(), fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(media::publish_work_dir(folders_).ok());
  EXPECT_EQ(fs::status(work_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace drive_cleanup_test
}  // namespace zem
