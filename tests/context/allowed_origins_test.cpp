/*
 * Checks how origins allowed by the user are validated, merged into the security configuration and
 * kept on disk. page_origin turns text into a canonical origin or refuses it, and
 * with_allowed_origins adds such origins to both connect-src and the CORS list.
 * store_allowed_origins and load_allowed_origins carry the list between runs through a file in a
 * directory, and loading filters what it reads to the same canonical form. The tests need no
 * order, since each builds its own configuration or temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "context/allowed_origins.hpp"
#include "context/app_config.hpp"
#include "context/csp.hpp"
#include "support/test_env.hpp"

namespace allowed_origins_test {
using namespace zem;
using namespace zem::context;

namespace {
// An empty map and an environment without entries leave the built-in defaults, so the variables of
// the machine running the test play no part.
Settings no_settings() { return Settings::from(JsonMap::object(), fixed_env({})); }

// Reads the sources back out of the policy text, so the tests see what a page would be given. A
// policy without the directive gives an empty list.
std::vector<std::string> connect_src(const SecurityConfig& s) {
  for (const auto& [name, sources] : parse_csp(s.csp))
    if (name == "connect-src") return sources;
  return {};
}
}  // namespace

// Only an origin is allowed: what a page asks is checked before the user is
// asked, so no text can widen the policy past one scheme, host and port.
TEST(AllowedOrigins, OnlyAnHttpOriginIsTakenAndWrittenAsThePolicyWritesIt) {
  // A nullopt means refused as a whole: a path or query is not trimmed down to its origin. Port
  // 65536 is one past the 16-bit range. The NUL case passes its length, 23 + 1 + 5 = 29, because a
  // plain literal would end at the NUL and become the valid first case.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://api.example.com", "https://api.example.com"},
      {"HTTPS://API.Example.com/", "https://api.example.com"},
      {"http://127.0.0.2:8123", "http://127.0.0.2:8123"},
      {"https://llm.internal:443", "https://llm.internal:443"},
      {"https://api.example.com/v1", std::nullopt},
      {"https://api.example.com?x=1", std::nullopt},
      {"https://user@api.example.com", std::nullopt},
      {"https://*.example.com", std::nullopt},
      {"https://api.example.com:0", std::nullopt},
      {"https://api.example.com:65536", std::nullopt},
      {"https://api.example.com:08", std::nullopt},
      {"https://api.example.com; script-src *", std::nullopt},
      {"https://api.example.com 'unsafe-eval'", std::nullopt},
      {"ws://api.example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc", std::nullopt},
      {"https://", std::nullopt},
      {"https://-bad.example", std::nullopt},
      {"https://[::1]", std::nullopt},
      {"", std::nullopt},
      {std::string("https://api.example.com\0.evil", 29), std::nullopt},
      {"https://" + std::string(254, 'a'), std::nullopt},
      {"https://api.example.com:99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(page_origin(text), expected) << text;
}

TEST(AllowedOrigins, JoinConnectSrcAndTheCorsListOnceAndLeaveTheRestAsItWas) {
  const auto before = build_app_context(no_settings()).config.security;
  auto after = with_allowed_origins(before, {"http://127.0.0.2:8123", "https://llm.example.org"});
  // Adding an origin that is already present must change neither the policy text nor the CORS
  // list.
  auto again = with_allowed_origins(after, {"http://127.0.0.2:8123"});
  EXPECT_EQ(again.csp, after.csp);
  EXPECT_EQ(again.cors_allowlist, after.cors_allowlist);
  auto sources = connect_src(after);
  EXPECT_EQ(sources.size(), connect_src(before).size() + 2);
  EXPECT_TRUE(connect_src_names(after, "http://127.0.0.2:8123"));
  EXPECT_FALSE(connect_src_names(before, "http://127.0.0.2:8123"));
  EXPECT_EQ(std::count(after.cors_allowlist.begin(), after.cors_allowlist.end(), "http://127.0.0.2/*"), 1);
  EXPECT_EQ(std::count(after.cors_allowlist.begin(), after.cors_allowlist.end(), "https://llm.example.org/*"), 1);
  // Every other directive stays exactly as it was.
  auto a = parse_csp(before.csp), b = parse_csp(after.csp);
  // The loop below indexes both lists by the size of the first, so unequal sizes must stop the
  // test here.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != "connect-src") {
      EXPECT_EQ(a[i], b[i]) << a[i].first;
    }
  EXPECT_EQ(with_allowed_origins(before, {}).csp, before.csp);
}

TEST(AllowedOrigins, AreKeptBetweenRunsAndAHandEditedFileGivesOnlyOrigins) {
  test::TempDir dir;
  EXPECT_TRUE(load_allowed_origins(dir.path()).empty()) << "no file yet";
  // The directory "new" does not exist yet, so storing has to create it.
  ASSERT_TRUE(store_allowed_origins(dir.path() / "new", {"https://a.example", "http://127.0.0.2:9"}));
  EXPECT_EQ(load_allowed_origins(dir.path() / "new"), (std::vector<std::string>{"https://a.example", "http://127.0.0.2:9"}));
  {
    // The inner scope closes the stream, which flushes the text before the load below reads it.
    std::ofstream out(dir.path() / kAllowedOriginsFile);
    out << R"(["https://ok.example", "https://ok.example/", 7, "https://x.example/path", "data:,x", "HTTP://Up.Example"])";
  }
  // The second entry equals the first once its slash is dropped, the number and the two
  // non-origins are skipped, and the last is lowercased. One bad entry does not cost the others.
  EXPECT_EQ(load_allowed_origins(dir.path()), (std::vector<std::string>{"https://ok.example", "http://up.example"}));
  {
    std::ofstream out(dir.path() / kAllowedOriginsFile);
    out << "not json";
  }
  // Opening the file for output truncated the earlier list, and text that does not parse reads as
  // an empty list rather than an error.
  EXPECT_TRUE(load_allowed_origins(dir.path()).empty());
}

}  // namespace allowed_origins_test
