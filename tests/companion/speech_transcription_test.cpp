// Transcription against two fake services on loopback.
#include "companion/speech_transcription.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "support/loopback_http.hpp"
#include "support/test_env.hpp"

namespace zem::companion {
namespace speech_transcription_test {
namespace {

// Drives transcribe_audio against two loopback servers, one acting as the account service and one
// as the fallback, and checks both the text that comes back and the requests that went out.
// SpeechFixture's handlers store each request under mu, then ask a replaceable function for the
// reply. A test therefore swaps account_answer or fallback_answer, calls run, and reads
// account_seen and fallback_seen, with parts_of splitting a stored multipart body. The vectors
// keep growing within a test, so loops that count requests clear them per case. The last test goes
// through the command-line program, configured by environment variables.
struct Part {
  std::string name, file_name, content_type, value;
};

// The parts of a multipart/form-data body, in order.
std::vector<Part> parts_of(const test::FakeRequest& req) {
  const std::string type = req.header("Content-Type");
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return {};
  // The header names the boundary without the two dashes that precede it in the body; 9 is the
  // length of "boundary=".
  const std::string delimiter = "--" + type.substr(b + 9);
  std::vector<Part> out;
  std::size_t pos = req.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two dashes right after the delimiter mark the end of the body, so the loop stops there
    // instead of reading another part.
    if (req.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const auto head_end = req.body.find("\r\n\r\n", pos);
    const auto next = req.body.find("\r\n" + delimiter, head_end);
    // A part without a blank line after its headers, or without a following delimiter, ends the
    // parse; the parts read so far are still returned.
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = req.body.substr(pos, head_end - pos);
    Part p;
    auto attr = [&](const std::string& key) {
      // This takes the first match, and "filename" also ends in "name", so looking up "name"
      // relies on the name attribute standing before the filename one.
      const auto at = head.find(key + "=\"");
      if (at == std::string::npos) return std::string();
      const auto start = at + key.size() + 2;
      return head.substr(start, head.find('"', start) - start);
    };
    p.name = attr("name");
    p.file_name = attr("filename");
    if (auto ct = head.find("Content-Type: "); ct != std::string::npos)
      p.content_type = head.substr(ct + 14, head.find("\r\n", ct) == std::string::npos ? std::string::npos
                                                                                         : head.find("\r\n", ct) - ct - 14);
    // The value starts after the four bytes of the blank line and stops before the CRLF that
    // belongs to the next delimiter, so binary clips compare byte for byte.
    p.value = req.body.substr(head_end + 4, next - head_end - 4);
    out.push_back(std::move(p));
    // Skips only the CRLF, leaving pos on the delimiter itself, which the top of the loop then
    // steps over.
    pos = next + 2;
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.name);
  return out;
}

// Returns a pointer into the caller's vector, or null when no part has that name; it must not
// outlive the vector.
const Part* part(const std::vector<Part>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

test::FakeResponse status_answer(int status, std::string body) {
  test::FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

test::FakeResponse json_text(const std::string& text) {
  auto r = status_answer(200, Json({{"text", text}}).dump());
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// The account service and the fallback, each answering with what the test
// says and keeping what it was sent.
struct SpeechFixture : ::testing::Test {
  // Guards the two request vectors, which the server handlers append to. The lock is released
  // before the answer function runs, so a slow answer does not hold it.
  std::mutex mu;
  std::vector<test::FakeRequest> account_seen, fallback_seen;
  // Refuses by default, so a test that passes a token but sets no account answer still ends up at
  // the fallback.
  std::function<test::FakeResponse(const test::FakeRequest&)> account_answer = [](auto&) {
    return status_answer(401, "{\"error\":\"no\"}");
  };
  std::function<test::FakeResponse(const test::FakeRequest&, const std::string& key)> fallback_answer =
      [](auto&, auto&) { return json_text("hello there"); };
  // The servers are declared after the vectors and answer functions their handlers use. Members
  // are destroyed in reverse order, so the servers go first; keep that order when adding fields.
  test::LoopbackHttpServer account{[this](const test::FakeRequest& r) {
    { std::lock_guard l(mu); account_seen.push_back(r); }
    return account_answer(r);
  }};
  test::LoopbackHttpServer fallback{[this](const test::FakeRequest& r) {
    { std::lock_guard l(mu); fallback_seen.push_back(r); }
    const std::string auth = r.header("Authorization");
    // Hands the answer function the bare key from "Bearer key-a". Without a space, find gives
    // npos, npos + 1 wraps to 0, and the whole header is passed on.
    return fallback_answer(r, auth.substr(auth.find(' ') + 1));
  }};
  std::atomic<std::uint64_t> rotation{0};
  SpeechServices services;
  // At 100 bytes this is just long enough to be sent; the short-clip test shows that 99 bytes are
  // not.
  std::string clip = std::string(100, '\x1a');

  void SetUp() override {
    services.account_base = account.url("/");
    services.fallback_base = fallback.url("");
    // The order matters: the rotation test expects calls to start at key-a, then key-b, then
    // key-c.
    services.api_keys = {"key-a", "key-b", "key-c"};
    services.timeout = std::chrono::milliseconds(3000);
  }
  // Encodes clip at the moment of the call, so a test that changes clip must build a new request.
  // The default has no token, which leaves the account service out.
  TranscriptionRequest req(std::string mime = "audio/webm;codecs=opus", std::string language = "en-US",
                           std::optional<std::string> token = std::nullopt) {
    return {base64_encode(clip), std::move(mime), std::move(language), std::move(token)};
  }
  std::string run(const TranscriptionRequest& r) {
    auto out = transcribe_audio(r, services, rotation);
    EXPECT_TRUE(out.ok()) << out.message();
    // A failed result is never dereferenced; the placeholder matches none of the expected
    // transcripts, so the caller's comparison fails too.
    return out.ok() ? *out : "<error>";
  }
};

TEST_F(SpeechFixture, ShortOrEmptyClipsAnswerEmptyWithoutARequest) {
  auto r = req();
  // Whitespace alone counts as an empty clip, not as bad base64.
  r.audio_base64 = "  \n\t ";
  EXPECT_EQ(run(r), "");
  // The limit applies to the decoded bytes: 99 give an empty answer and no request, 100 are sent.
  clip = std::string(99, 'x');
  EXPECT_EQ(run(req()), "");
  EXPECT_EQ(fallback.requests_served(), 0);
  clip = std::string(100, 'x');
  // Whitespace around valid base64 must be trimmed before decoding, or the clip would fail as an
  // invalid symbol.
  auto padded = req();
  padded.audio_base64 = "\n " + padded.audio_base64 + " \n";
  EXPECT_EQ(run(padded), "hello there");
  EXPECT_EQ(fallback.requests_served(), 1);
}

TEST_F(SpeechFixture, BadBase64AndOversizedClipsAreErrors) {
  auto r = req();
  // The dollar sign is character 36 and stands at index 2, which gives the numbers in the expected
  // message.
  r.audio_base64 = "ab$d";
  EXPECT_EQ(transcribe_audio(r, services, rotation).message(), "Base64 decode failed: Invalid symbol 36, offset 2.");
  // One byte over the limit, so the size check has to refuse it before anything is uploaded.
  r.audio_base64 = base64_encode(std::string(kMaxClipBytes + 1, 'a'));
  EXPECT_EQ(transcribe_audio(r, services, rotation).message(),
            "The voice clip is too large to transcribe (more than 25 MB).");
  EXPECT_EQ(fallback.requests_served(), 0);
}

TEST_F(SpeechFixture, UploadNameAndMediaTypeFollowTheRecorder) {
  // The extension follows the type before the semicolon, while the part's Content-Type keeps the
  // full string with its parameters. An empty type becomes audio/webm. A type with no slash, a
  // line break or a space inside it gives an empty answer and no request, since a line break would
  // otherwise add header lines to the multipart body.
  struct Case {
    const char* mime;
    const char* file_name;  // nullptr: nothing may be sent
    const char* content_type;
  } cases[] = {
      {"audio/webm;codecs=opus", "clip.webm", "audio/webm;codecs=opus"},
      {"audio/ogg;codecs=opus", "clip.ogg", "audio/ogg;codecs=opus"},
      {"audio/wav", "clip.wav", "audio/wav"},
      {"audio/mp4", "clip.m4a", "audio/mp4"},
      {"audio/x-m4a", "clip.m4a", "audio/x-m4a"},
      {"audio/webm; codecs=\"opus\"", "clip.webm", "audio/webm; codecs=\"opus\""},
      {"", "clip.webm", "audio/webm"},
      {"webm", nullptr, nullptr},
      {"audio/webm\r\nX-Injected: 1", nullptr, nullptr},
      {"audio/webm;codecs=opus\r\n\r\n--x", nullptr, nullptr},
      {"audio/ webm", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    fallback_seen.clear();
    // The token brings the account service into play; it refuses by default, so an accepted type
    // reaches the fallback and a rejected one must reach neither.
    const std::string got = run(req(c.mime, "en", "token"));
    if (!c.file_name) {
      EXPECT_EQ(got, "") << c.mime;
      EXPECT_TRUE(fallback_seen.empty() && account_seen.empty()) << c.mime;
      continue;
    }
    ASSERT_EQ(fallback_seen.size(), 1u) << c.mime;
    const auto parts = parts_of(fallback_seen[0]);
    const Part* file = part(parts, "file");
    ASSERT_TRUE(file) << c.mime;
    EXPECT_EQ(file->file_name, c.file_name);
    EXPECT_EQ(file->content_type, c.content_type);
    EXPECT_EQ(file->value, clip);
    // Accepted cases also leave a request here, which would break the emptiness check of a later
    // rejected case.
    account_seen.clear();
  }
}

TEST_F(SpeechFixture, AccountServiceFirstWhenTheUserIsSignedIn) {
  // A missing or blank token skips the account service. With a token, a refusal, a blank text or a
  // long run of one letter moves on to the fallback, and a usable text ends the call there,
  // trimmed.
  struct Case {
    std::optional<std::string> token;
    int status;
    std::string text;
    std::string expected;
    int account_calls, fallback_calls;
  } cases[] = {
      {std::nullopt, 200, "from account", "hello there", 0, 1},
      {"   ", 200, "from account", "hello there", 0, 1},
      {" tok-1 ", 401, "", "hello there", 1, 1},
      {"tok-1", 200, "  from account  ", "from account", 1, 0},
      {"tok-1", 200, "thanks for watching", "thanks for watching", 1, 0},  // only the Telugu filter here
      {"tok-1", 200, "   ", "hello there", 1, 1},
      {"tok-1", 200, "aaaaaaaaaaaaaaaaaaaa", "hello there", 1, 1},
  };
  for (const auto& c : cases) {
    account_seen.clear();
    fallback_seen.clear();
    // Captures the loop's case by reference, so it is valid only within this iteration; the code
    // after the loop installs a new answer before calling again.
    account_answer = [&](auto&) {
      return c.status == 200 ? json_text(c.text) : status_answer(c.status, "{}");
    };
    EXPECT_EQ(run(req("audio/webm", "te-IN", c.token)), c.expected);
    // Stops the test on a wrong count, before the block below looks into the first request.
    ASSERT_EQ(int(account_seen.size()), c.account_calls);
    EXPECT_EQ(int(fallback_seen.size()), c.fallback_calls);
    if (!account_seen.empty()) {
      EXPECT_EQ(account_seen[0].target, "/api/elvy/speech/transcribe");
      // The token " tok-1 " has to arrive without its spaces, so this holds for the padded and the
      // plain case alike.
      EXPECT_EQ(account_seen[0].header("Authorization"), "Bearer tok-1");
      EXPECT_EQ(account_seen[0].header("User-Agent"), "Zemora/2.31.0");
      const auto parts = parts_of(account_seen[0]);
      EXPECT_EQ(names_of(parts), (std::vector<std::string>{"audio", "language"}));
      EXPECT_EQ(part(parts, "language")->value, "te-IN");
    }
  }
  account_answer = [](auto&) { return json_text("ok"); };
  account_seen.clear();
  // An empty language leaves the field out altogether for the account service, whereas the
  // fallback gets "en" for it.
  EXPECT_EQ(run(req("audio/webm", "", "tok-1")), "ok");
  EXPECT_EQ(names_of(parts_of(account_seen.at(0))), (std::vector<std::string>{"audio"}));
}

TEST_F(SpeechFixture, FallbackLanguageAndPrompt) {
  // Region suffixes are dropped, so "te-IN" goes out as "te", and "ten" is cut to "te" as well. An
  // empty language becomes "en", while "auto" and "-x" send no language field. The prompt goes
  // along only when the code is "te".
  struct Case {
    const char* language;
    const char* code;  // "" when no language field is sent
    bool prompt;
  } cases[] = {{"te-IN", "te", true}, {"ten", "te", true}, {"hi", "hi", false}, {"en-GB", "en", false},
               {"", "en", false},     {"auto", "", false}, {"fr-FR", "fr", false}, {"-x", "", false},
               {"pt", "pt", false}};
  for (const auto& c : cases) {
    fallback_seen.clear();
    ASSERT_EQ(run(req("audio/webm", c.language)), "hello there");
    ASSERT_EQ(fallback_seen.size(), 1u);
    EXPECT_EQ(fallback_seen[0].target, "/openai/v1/audio/transcriptions");
    const auto parts = parts_of(fallback_seen[0]);
    // The comparison covers order as well as presence: language and prompt, when sent, come after
    // the file.
    std::vector<std::string> expected{"model", "response_format", "file"};
    if (*c.code) expected.push_back("language");
    if (c.prompt) expected.push_back("prompt");
    EXPECT_EQ(names_of(parts), expected) << c.language;
    EXPECT_EQ(part(parts, "model")->value, "whisper-large-v3-turbo");
    EXPECT_EQ(part(parts, "response_format")->value, "json");
    if (*c.code) {
      EXPECT_EQ(part(parts, "language")->value, c.code);
    }
    if (c.prompt) {
      const std::string& prompt = part(parts, "prompt")->value;
      EXPECT_EQ(prompt, telugu_prompt());
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(prompt.rfind("ఎల్వీ, hey elvy, Elvy, wake up, ", 0), 0u);
      EXPECT_NE(prompt.find(", terminal, screen"), std::string::npos);
    }
  }
}

TEST_F(SpeechFixture, KeysRotateAndARefusingKeyPassesToTheNext) {
  std::vector<std::string> keys_used;
  // Answers by key, so the list of keys shows both where a call started and how far it went on.
  fallback_answer = [&](auto&, const std::string& key) {
    keys_used.push_back(key);
    return key == "key-a" ? status_answer(429, "{\"error\":\"rate\"}") : json_text(" second ");
  };
  EXPECT_EQ(run(req()), "second");  // starts at key-a, which refuses
  EXPECT_EQ(keys_used, (std::vector<std::string>{"key-a", "key-b"}));
  keys_used.clear();
  // The starting point moves by one per call, not per key tried: the first call used key-a and
  // key-b, yet this one starts at key-b, and the next wraps from key-c to key-a.
  EXPECT_EQ(run(req()), "second");  // the next call starts at the next key
  EXPECT_EQ(keys_used, (std::vector<std::string>{"key-b"}));

  keys_used.clear();
  fallback_answer = [&](auto&, const std::string& key) {
    keys_used.push_back(key);
    return key == "key-c" ? status_answer(429, "{}") : json_text("Thank you.");
  };
  EXPECT_EQ(run(req()), "");  // key-c refuses, key-a's text is junk: no third try
  EXPECT_EQ(keys_used, (std::vector<std::string>{"key-c", "key-a"}));

  keys_used.clear();
  fallback_answer = [&](auto&, const std::string& key) {
    keys_used.push_back(key);
    return status_answer(429, "{}");
  };
  EXPECT_EQ(run(req()), "");
  // Each key is tried once, and when all of them refuse the result is an empty text, not an error.
  EXPECT_EQ(keys_used.size(), 3u);

  services.api_keys.clear();
  EXPECT_EQ(run(req()), "");
}

TEST_F(SpeechFixture, AStalledAccountServiceAndBrokenAnswersMoveOn) {
  // The call has to give up on the account service after about 400 ms. With three quick fallback
  // answers it stays under 1400 ms, which it could not do if it waited out the 1500 ms sleep.
  services.timeout = std::chrono::milliseconds(400);
  account_answer = [](auto&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the time limit
    return json_text("too late");
  };
  std::vector<std::string> keys_used;
  fallback_answer = [&](auto&, const std::string& key) {
    keys_used.push_back(key);
    // A 200 whose body is not JSON and a 500 that does carry a text both pass to the next key,
    // unlike a readable junk text, which ends the tries.
    if (key == "key-a") return status_answer(200, "<html>not json</html>");
    if (key == "key-b") return status_answer(500, "{\"text\":\"server error\"}");
    return json_text("third time");
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(req("audio/webm", "en", "tok")), "third time");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
  EXPECT_EQ(keys_used, (std::vector<std::string>{"key-a", "key-b", "key-c"}));
}

TEST_F(SpeechFixture, StockJunkIsDroppedButRealSentencesStay) {
  // Junk is matched against the whole text, ignoring case and closing punctuation, so a longer
  // sentence that begins with a stock phrase stays. The repeated Telugu syllable is dropped
  // although the request is for English.
  struct Case {
    const char* answer;
    const char* expected;
  } cases[] = {
      {"Thanks for watching!", ""},
      {"THANKS FOR WATCHING", ""},
      {"  you ", ""},
      {"...", ""},
      {"Thank you.", ""},
      {"Thanks for watching, see you", "Thanks for watching, see you"},
      {"  Open Blender  ", "Open Blender"},
      {"శ్రీశ్రీశ్రీ", ""},
  };
  for (const auto& c : cases) {
    fallback_answer = [&](auto&, auto&) { return json_text(c.answer); };
    EXPECT_EQ(run(req()), c.expected) << c.answer;
  }
  // A text field that is not a string gives an empty answer and must not surface as an error or as
  // "5".
  fallback_answer = [](auto&, auto&) { return status_answer(200, "{\"text\": 5}"); };
  EXPECT_EQ(run(req()), "");
}

TEST(TeluguFilter, RejectsKnownHallucinations) {
  // Sixteen equal letters are rejected and fifteen pass. The two 20-character strings differ in
  // variety: one repeats two letters, the other six. The escaped cases hold sign sequences that
  // are rejected even in a very short text.
  struct Case {
    std::string text;
    bool rejected;
  } cases[] = {
      {"", true},
      {"శ్రీశ్రీశ్రీ", true},
      {"నమస్కారం", false},
      {std::string(16, 'a'), true},
      {std::string(15, 'a'), false},
      {"ha ha ha ha ha ha ha", true},  // 20 characters, 2 distinct
      {"abcdef abcdef abcdef", false},
      {"క\u0C4D\u0C3E", true},       // virama then a vowel sign
      {"క\u0C4D\u0C55", true},       // virama then a length mark
      {"క\u0C3E\u0C3F", true},       // two vowel signs
      {"ఆపు చోడ్", true},
      {"open Blender", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_telugu_hallucination(c.text), c.rejected) << c.text;
}

TEST(SpeechCommand, AppTranscribesThroughTheConfiguredServices) {
  std::vector<test::FakeRequest> seen;
  std::mutex mu;
  test::LoopbackHttpServer fallback([&](const test::FakeRequest& r) {
    std::lock_guard l(mu);
    seen.push_back(r);
    return json_text("from the app");
  });
  test::TempDir dir;
  auto env = test::isolated_env(dir.path());
  env["ZEMORA_SPEECH_SERVICE_BASE"] = fallback.url("");
  env["ZEMORA_SPEECH_API_KEYS"] = "sk-one,sk-two";
  // The null session token means not signed in, so the request goes straight to the fallback
  // address set above.
  const std::string args = Json({{"audioBase64", base64_encode(std::string(200, 'z'))},
                                 {"mimeType", "audio/ogg"},
                                 {"language", "hi"},
                                 {"sessionToken", nullptr}})
                               .dump();
  auto out = test::run_program({test::cli_path().string(), "invoke", "elvy_transcribe_audio", args}, env);
  // Only the last line of the output is parsed as the reply, so earlier lines do not disturb the
  // check.
  auto lines = test::split_lines(out.out);
  ASSERT_FALSE(lines.empty()) << out.err;
  EXPECT_EQ(Json::parse(lines.back()), Json({{"ok", true}, {"value", "from the app"}}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-one");
  // The program's error output must not reveal the key.
  EXPECT_EQ(out.err.find("sk-one"), std::string::npos);

  // A base that is neither HTTPS nor loopback never gets the keys, nor one
  // that only seems to be loopback (user information before another host).
  for (const std::string base : {std::string("http://198.51.100.7"),
                                 "http://localhost:1@127.0.0.1:" + std::to_string(fallback.port())}) {
    // The second base begins with "localhost", but what stands before the @ is user information.
    // Its real host is this test's own server, so keys sent there would appear as a second entry
    // in seen. Both refusals come back as a successful, empty transcript.
    env["ZEMORA_SPEECH_SERVICE_BASE"] = base;
    out = test::run_program({test::cli_path().string(), "invoke", "elvy_transcribe_audio", args}, env);
    lines = test::split_lines(out.out);
    ASSERT_FALSE(lines.empty()) << out.err;
    EXPECT_EQ(Json::parse(lines.back()), Json({{"ok", true}, {"value", ""}})) << base;
  }
  std::lock_guard l(mu);
  EXPECT_EQ(seen.size(), 1u) << "the keys went to a refused base";
}

}  // namespace
}  // namespace speech_transcription_test
}  // namespace zem::companion
