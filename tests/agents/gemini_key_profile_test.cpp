/*
 * Runs the writer of a Gemini profile's settings against a temporary folder and compares the
 * resulting file byte for byte. The cases go from a missing file, through a merge into existing
 * settings, to content that must be refused and left unchanged. The last one lets several threads
 * rewrite one profile at once. The fixture only builds paths, so each test puts its own starting
 * file in place before it calls the writer.
 */
#include "agents/gemini_key_profile.hpp"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_env.hpp"

namespace zem {
namespace gemini_key_profile_test {
using namespace zem::agents;
namespace {

namespace fs = std::filesystem;

class GeminiKeyProfileTest : public ::testing::Test {
 protected:
  // Nothing creates this folder beforehand, so in the first test the writer has to make both it
  // and the .gemini folder inside it.
  fs::path profile() const { return dir_.path() / "gemini-api-key"; }
  fs::path settings() const { return profile() / ".gemini/settings.json"; }
  test::TempDir dir_;
};

TEST_F(GeminiKeyProfileTest, CreatesTheSettingsPrettyAndSorted) {
  ASSERT_TRUE(write_gemini_profile_settings(profile()));
  const std::string want =
      "{\n"
      "  \"security\": {\n"
      "    \"auth\": {\n"
      "      \"enforcedAuthType\": \"gemini-api-key\",\n"
      "      \"selectedType\": \"gemini-api-key\"\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(test::read_file(settings()), want);
  struct stat st;
  ASSERT_EQ(::stat(profile().c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns, leaving the permissions: the owner
  // has full access and nobody else has any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Rewriting gives the same bytes.
  ASSERT_TRUE(write_gemini_profile_settings(profile()));
  EXPECT_EQ(test::read_file(settings()), want);
}

TEST_F(GeminiKeyProfileTest, MergesIntoWhatTheFileHolds) {
  test::write_file(settings(),
                   R"({"ui":{"theme":"dark","accessibility":{}},"security":{"auth":{"selectedType":"oauth-personal"},)"
                   R"("folderTrust":{"enabled":true}},"b":[1,2.5,"\u00e9"],"a":null})");
  ASSERT_TRUE(write_gemini_profile_settings(profile()));
  EXPECT_EQ(test::read_file(settings()),
            "{\n"
            "  \"a\": null,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"\u00e9\"\n"
            "  ],\n"
            "  \"security\": {\n"
            "    \"auth\": {\n"
            "      \"enforcedAuthType\": \"gemini-api-key\",\n"
            "      \"selectedType\": \"gemini-api-key\"\n"
            "    },\n"
            "    \"folderTrust\": {\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  },\n"
            "  \"ui\": {\n"
            "    \"accessibility\": {},\n"
            "    \"theme\": \"dark\"\n"
            "  }\n"
            "}");
}

// A null counts as a value of the wrong shape, not as a missing key that may be filled in.
TEST_F(GeminiKeyProfileTest, RefusesFilesOfTheWrongShapeAndLeavesThemAlone) {
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"[1,2]", "Gemini API key settings must be an object."},
      {R"({"security":"strict"})", "Gemini API key security settings must be an object."},
      {R"({"security":null})", "Gemini API key security settings must be an object."},
      {R"({"security":{"auth":5}})", "Gemini API key auth settings must be an object."},
      {R"({"security":{"auth":null}})", "Gemini API key auth settings must be an object."},
      {"", "Gemini API key profile has invalid settings: "},
      {"{\n  // a comment\n  \"a\": 1\n}", "Gemini API key profile has invalid settings: "},
      {"{\"a\":\"\xff\"}", "Could not read Gemini API key profile: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    test::write_file(settings(), c.content);
    auto status = write_gemini_profile_settings(profile());
    ASSERT_FALSE(status) << c.content;
    // Only the start is compared, because the invalid settings messages end in a colon and are
    // followed by further detail.
    EXPECT_TRUE(status.message().starts_with(c.message)) << status.message();
    EXPECT_EQ(test::read_file(settings()), c.content);
  }
  // A folder where the file should be cannot be read.
  fs::remove(settings());
  // The file has to be removed first, since a folder cannot be created over it.
  fs::create_directories(settings());
  EXPECT_EQ(write_gemini_profile_settings(profile()).message(),
            "Could not read Gemini API key profile: Is a directory (os error 21)");
}

TEST_F(GeminiKeyProfileTest, RunsStartingTogetherNeverSeeAHalfWrittenFile) {
  // The long value makes the file large enough for a partial write to matter: a run that read half
  // of it would find invalid JSON and report a failure.
  test::write_file(settings(), R"({"keep":")" + std::string(200000, 'k') + R"("})");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads with eight rounds each give 32 rewrites. Failures are counted, not asserted
      // here, because a fatal assertion would only leave the lambda.
      for (int i = 0; i < 8; ++i)
        if (!write_gemini_profile_settings(profile())) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto parsed = parse_json(test::read_file(settings()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["keep"].get<std::string>().size(), 200000u);
}

}  // namespace
}  // namespace gemini_key_profile_test
}  // namespace zem
