// Media links: the allow-list (what opens, what is refused, what is handed
// to the desktop), and the first video of a search page served on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "automation/companion_media.hpp"
#include "core/json.hpp"
#include "support/loopback_http.hpp"
#include "support/test_env.hpp"

namespace media_links_test {
namespace fs = std::filesystem;
using namespace zem;
using namespace zem::automation;

namespace {

// Checks which media links may be opened and how a search page is turned into a video id, first by
// calling the functions directly and then by running the command-line program as a child process.
// For links, a script named xdg-open at the front of PATH writes down what it is asked to open, so
// the test sees what really reaches the desktop. For searches, an environment variable points the
// program at a loopback server whose page and status the test changes between calls. The host list
// here serves the direct calls; the child process is not given it.
const MediaHosts kHosts{{"youtube.com", "www.youtube.com", "music.youtube.com", "open.spotify.com"}};

// Hosts match as a whole after lower-casing: m.youtube.com is refused although youtube.com is
// listed, and so is a trailing dot. User info, a port other than 443, plain http, control
// characters, spaces, quotes and backslashes are refused too.
TEST(MediaLinks, AllowListParsesTheHostAndComparesItWhole) {
  struct Case {
    std::string url;
    // An accepted link is expected in its normalised form, not as typed: an upper-case host
    // becomes lower case, ":443" is dropped, an empty path becomes "/" and a non-ASCII letter is
    // percent-encoded. For spotify links the scheme must be lower case, and 300 characters after
    // the colon pass where 301 do not.
    std::optional<std::string> opened;  // nullopt: refused
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=5", "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=5"},
      {"https://youtube.com", "https://youtube.com/"},
      {"https://music.youtube.com/playlist?list=x#y", "https://music.youtube.com/playlist?list=x#y"},
      {"https://open.spotify.com/track/abc", "https://open.spotify.com/track/abc"},
      {"HTTPS://WWW.YouTube.COM/results", "https://www.youtube.com/results"},
      {"https://www.youtube.com:443/x", "https://www.youtube.com/x"},
      {"https://www.youtube.com/search?q=caf\xc3\xa9", "https://www.youtube.com/search?q=caf%C3%A9"},
      {"https://www.youtube.com@evil.test/", std::nullopt},
      {"https://user:pw@www.youtube.com/", std::nullopt},
      {"https://www.youtube.com.evil.test/watch", std::nullopt},
      {"https://www.youtube.com./watch", std::nullopt},
      {"https://evil.test/www.youtube.com", std::nullopt},
      {"https://evil.test?https://www.youtube.com", std::nullopt},
      {"https://www.youtube.com:8443/x", std::nullopt},
      {"http://www.youtube.com/watch", std::nullopt},
      {"https://m.youtube.com/watch", std::nullopt},
      {"https://youtu.be/dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/\"onmouseover", std::nullopt},
      {"https://www.you\ttube.com/", std::nullopt},
      {"https://www.youtube.com/\twatch", std::nullopt},
      {"https://www.youtube.com/ watch", std::nullopt},
      {"https://www.youtube.com\\@evil.test", std::nullopt},
      {"https://www.youtube.com/a\\b", std::nullopt},
      {"https://www.youtube.com/\xc2\x85", std::nullopt},
      {"https://www.youtube.com/\x7f", std::nullopt},
      {"https://www.youtube.com/<script>", std::nullopt},
      {"javascript:alert(1)//www.youtube.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"www.youtube.com/watch", std::nullopt},
      {"", std::nullopt},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
      {"spotify:", "spotify:"},
      {"spotify:search:a%20b.c-d_e", "spotify:search:a%20b.c-d_e"},
      {"spotify:" + std::string(300, 'a'), "spotify:" + std::string(300, 'a')},
      {"spotify:" + std::string(301, 'a'), std::nullopt},
      {"spotify:track/abc", std::nullopt},
      {"spotify:track abc", std::nullopt},
      {"spotify:caf\xc3\xa9", std::nullopt},
      {"Spotify:track:abc", std::nullopt},
      {"spotify:track:abc\n--option", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = allowed_media_link(c.url, kHosts);
    if (c.opened) {
      EXPECT_TRUE(result) << c.url;
      // The value is read only if there is one, so a wrongly refused link is reported and the loop
      // goes on to the next row.
      if (result) EXPECT_EQ(*result, *c.opened) << c.url;
    } else {
      EXPECT_FALSE(result) << c.url << " -> " << (result ? *result : "");
      // Each refusal gives the same message, whatever the reason.
      if (!result) EXPECT_EQ(result.error().message, "Only YouTube and Spotify links can be opened here");
    }
  }
}

TEST(MediaLinks, TheRefusedLinkIsNeverOpenedAndTheAllowedOneIsHandedOver) {
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  fs::create_directories(dir / "bin");
  const fs::path log = dir / "opened";
  // Writes each argument on its own line and appends, so two openings both stay in the file and an
  // extra argument would show up as an extra line.
  test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.string() + "'\n");
  fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
  // The script's folder goes first so that it is found before an installed xdg-open; the rest of
  // PATH stays usable.
  env["PATH"] = (dir / "bin").string() + ":" + env["PATH"];
  std::string input;
  int id = 0;
  for (const char* url : {"https://www.youtube.com@evil.test", "HTTPS://Music.YouTube.com/watch?v=a b", "https://WWW.youtube.com/watch?v=x",
                          "spotify:track:1"})
    input += Json{{"id", ++id}, {"cmd", "companion_open_media_url"}, {"args", {{"url", url}}}}.dump() + "\n";
  auto out = test::run_program({test::cli_path().string(), "session"}, env, input);
  std::map<int, Json> answers;
  for (const auto& line : test::split_lines(out.out)) {
    // Parsing without exceptions turns a line that is not JSON into a non-object, which the next
    // check skips. Answers are filed by id, so their order does not matter.
    Json a = Json::parse(line, nullptr, false);
    if (a.is_object() && a.contains("id")) answers[a["id"].get<int>()] = a;
  }
  EXPECT_EQ(answers[1].value("error", ""), "Only YouTube and Spotify links can be opened here");
  EXPECT_EQ(answers[2].value("error", ""), "Only YouTube and Spotify links can be opened here");
  EXPECT_TRUE(answers[3].value("ok", false)) << answers[3];
  EXPECT_TRUE(answers[4].value("ok", false)) << answers[4];
  // The opener is started and not waited for.
  std::string opened;
  // Waits up to about two seconds (100 times 20 ms) and stops once both expected lines are there.
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    if (fs::exists(log, ec)) opened = test::read_file(log);
    if (test::split_lines(opened).size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto lines = test::split_lines(opened);
  // The two openers run as separate processes and may append in either order, so the lines are
  // sorted before comparing.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"https://www.youtube.com/watch?v=x", "spotify:track:1"}));

  // An opener that cannot start: the message names what failed here.
  test::write_file(dir / "bin/xdg-open", "#!/nonexistent/interpreter\n");
  // The script exists but its interpreter does not, so starting it fails with "No such file or
  // directory", and that system error must appear in the answer.
  auto broken = test::run_program(
      {test::cli_path().string(), "invoke", "companion_open_media_url", R"({"url":"spotify:track:1"})"}, env);
  EXPECT_EQ(Json::parse(test::split_lines(broken.out).back()).value("error", ""),
            "The desktop could not open the link (No such file or directory (os error 2))")
      << broken.out;
}

// A videoRenderer entry wins over a watch link even when the link comes first. An id must be
// exactly 11 characters: "short" and the 12-character one are passed over, and the search then
// falls back to the link. The renderer text must match exactly, so a space after its colon finds
// nothing.
TEST(MediaLinks, FirstVideoOfTheSearchPage) {
  struct Case {
    std::string page;
    std::optional<std::string> id;
  } cases[] = {
      {R"(x "videoRenderer":{"videoId":"abcdefghijk"} /watch?v=zzzzzzzzzzz)", "abcdefghijk"},
      {R"(/watch?v=zzzzzzzzzzz "videoRenderer":{"videoId":"A_b-c123456"})", "A_b-c123456"},
      {R"("videoRenderer":{"videoId":"short"} "videoRenderer":{"videoId":"abcdefghijkl"} /watch?v=Wwwwwwwwww1)",
       "Wwwwwwwwww1"},
      {R"(/watch?v=bad!id12345 /watch?v=good_id-123&t=1)", "good_id-123"},
      {R"("videoRenderer": {"videoId":"abcdefghijk"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_video_id(c.page), c.id) << c.page;
}

TEST(MediaLinks, SearchTextIsTrimmedAndBounded) {
  EXPECT_EQ(*search_page_url("https://www.youtube.com", "  lo-fi beats &more  "),
            "https://www.youtube.com/results?search_query=lo-fi+beats+%26more");
  EXPECT_TRUE(search_page_url("https://h", std::string(200, 'a')));
  // 202 characters before trimming and 200 after, so the limit applies to the trimmed text. The
  // ideographic space U+3000 is trimmed like an ordinary one.
  EXPECT_TRUE(search_page_url("https://h", " " + std::string(200, 'a') + "\u3000"));
  std::string two_hundred_wide;
  // Each letter takes two bytes, giving 400 bytes but 200 characters. This passes and one more
  // letter fails, so characters are counted, not bytes.
  for (int i = 0; i < 200; ++i) two_hundred_wide += "\xc3\xa9";
  EXPECT_TRUE(search_page_url("https://h", two_hundred_wide));
  for (const std::string bad : {std::string(201, 'a'), std::string("   "), std::string(""), two_hundred_wide + "e"}) {
    auto r = search_page_url("https://h", bad);
    // Stops the test here if the text was accepted, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Search text is empty or too long");
  }
}

TEST(MediaLinks, SearchAgainstALoopbackPage) {
  // The handler refers to the page, the status and the last request, so they are declared before
  // the server and outlive it.
  std::string page;
  int status = 200;
  test::FakeRequest seen;
  test::LoopbackHttpServer server([&](const test::FakeRequest& r) {
    seen = r;
    return test::FakeResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, page};
  });
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  env["ZEMORA_YOUTUBE_SEARCH_BASE"] = "http://127.0.0.1:" + std::to_string(server.port());
  // Each call runs a new process and returns its last output line as JSON. The process has
  // finished by then, so the recorded request belongs to this call.
  auto invoke = [&](const std::string& query) {
    auto out = test::run_program({test::cli_path().string(), "invoke", "companion_youtube_first_video",
                                  Json{{"query", query}}.dump()},
                                 env);
    return Json::parse(test::split_lines(out.out).back(), nullptr, false);
  };

  // The link sits behind 100,000 spaces, so reading just the start of the body would miss it.
  page = std::string(100000, ' ') + R"(<a href="/watch?v=WATCHLINK01">)";
  EXPECT_EQ(invoke(" two words ")["value"], Json("WATCHLINK01"));
  EXPECT_EQ(seen.target, "/results?search_query=two+words");
  EXPECT_EQ(seen.header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(seen.header("Cookie"), "SOCS=CAI");
  EXPECT_NE(seen.header("User-Agent").find("Mozilla/5.0"), std::string::npos);

  page = "<html>nothing here</html>";
  EXPECT_EQ(invoke("x")["error"], Json("YouTube returned no playable video"));
  // The body holds a usable id, but the failed status must win and its number must appear in the
  // message.
  status = 503;
  page = R"("videoRenderer":{"videoId":"abcdefghijk"})";
  EXPECT_NE(invoke("x").value("error", "").find("503"), std::string::npos);
  // The server would still answer 503, yet the error is about the text: blank input is turned down
  // before the status can matter.
  EXPECT_EQ(invoke("  ")["error"], Json("Search text is empty or too long"));

  // A page past the cap is scanned as far as the cap.
  status = 200;
  // The id begins after 5 MiB of filler, beyond the part that is scanned, so it must not be found.
  // With the id in front and the same filler behind it, the page works, so a long page is not an
  // error in itself.
  page = std::string(5u << 20, 'x') + R"("videoRenderer":{"videoId":"abcdefghijk"})";
  EXPECT_EQ(invoke("big")["error"], Json("YouTube returned no playable video"));
  page = R"("videoRenderer":{"videoId":"abcdefghijk"})" + std::string(5u << 20, 'x');
  EXPECT_EQ(invoke("big")["value"], Json("abcdefghijk"));
}

}  // namespace
}  // namespace media_links_test
