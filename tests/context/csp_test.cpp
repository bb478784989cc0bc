#include <gtest/gtest.h>

#include "context/app_config.hpp"
#include "context/csp.hpp"

using namespace zem;
using namespace zem::context;

namespace {
Settings no_settings() { return Settings::from(JsonMap::object(), fixed_env({})); }
}  // namespace

TEST(Csp, TwelveDirectivesInOrderWithTheirSourceCounts) {
  auto d = csp_directives(no_settings());
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"default-src", 1}, {"script-src", 2},      {"style-src", 5},   {"font-src", 4},
      {"img-src", 10},    {"media-src", 4},       {"connect-src", 47}, {"frame-src", 5},
      {"frame-ancestors", 1}, {"object-src", 1},  {"base-uri", 1},    {"worker-src", 3}};
  ASSERT_EQ(d.size(), expected.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].first, expected[i].first);
    EXPECT_EQ(d[i].second.size(), expected[i].second) << d[i].first;
  }
  // What the policy admits in effect.
  EXPECT_EQ(d[1].second[1], "'wasm-unsafe-eval'");
  for (const auto& s : d[1].second) EXPECT_NE(s, "'unsafe-eval'");
  EXPECT_EQ(d[5].second.back(), "http://127.0.0.1:8188");
  EXPECT_EQ(d[6].second.front(), "'self'");
  EXPECT_EQ(std::vector<std::string>(d[6].second.end() - 5, d[6].second.end()),
            (std::vector<std::string>{"http://localhost:*", "http://127.0.0.1:*", "ws://localhost:*",
                                      "ws://127.0.0.1:*", "wss://*.zemora.app"}));
  EXPECT_EQ(d[8].second, (std::vector<std::string>{"'none'"}));
}

TEST(Csp, TextFormAndSettingsHosts) {
  auto text = build_csp(no_settings());
  EXPECT_EQ(text.rfind("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src ", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 29), "worker-src 'self' blob: data:");
  EXPECT_EQ(parse_csp(text).size(), 12u);
  EXPECT_EQ(join_csp(parse_csp(text)), text);

  auto custom = Settings::from(
      JsonMap{{"csp_openai", "http://127.0.0.1:9999"}, {"csp_jsdelivr", "https://x.test; script-src *"}},
      fixed_env({}));
  auto d = csp_directives(custom);
  EXPECT_EQ(d[6].second[21], "http://127.0.0.1:9999");  // the OpenAI place
  // A value that would smuggle in a directive falls back to the built-in host.
  EXPECT_EQ(d[6].second[8], "https://cdn.jsdelivr.net");
}

// Any local process can listen on a loopback port and any file of a CDN can
// be replaced: neither may run script in the origin that holds the command
// bridge, whatever the host settings say.
TEST(Csp, ScriptSrcNamesNoHostAndGrowsOnlyByServedHashes) {
  auto hosts = Settings::from(
      JsonMap{{"csp_jsdelivr", "https://cdn.example.test"}, {"csp_cdnjs", "https://cdnjs.example.test"},
              {"csp_google_accounts", "https://id.example.test"},
              {"csp_google_api_scripts", "https://apis.example.test"}},
      fixed_env({}));
  for (const auto& settings : {no_settings(), hosts}) {
    auto d = csp_directives(settings);
    ASSERT_EQ(d[1].first, "script-src");
    EXPECT_EQ(d[1].second, (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'"}));
  }
  // The configured hosts still serve what they are for: styles, fonts, frames.
  auto d = csp_directives(hosts);
  EXPECT_EQ(d[2].second[2], "https://cdnjs.example.test");
  EXPECT_EQ(d[7].second[1], "https://id.example.test");

  const std::string hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  auto served = parse_csp(csp_with_hashes(build_csp(hosts), {"style-src"}, {hash}));
  EXPECT_EQ(served[1].second, (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'", hash}));
  for (const auto& source : served[1].second) {
    for (const char* banned : {"localhost", "127.0.0.1", "http:", "https:", "blob:", "data:", "*",
                               "'unsafe-inline'", "'unsafe-eval'"}) {
      EXPECT_EQ(source.find(banned), std::string::npos) << source;
    }
  }
}

TEST(Csp, HashesGoToScriptSrcOnly) {
  const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'";
  std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(csp_with_hashes(policy, {"style-src"}, hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
  EXPECT_EQ(csp_with_hashes(policy, {"script-src"}, hashes), policy);
  EXPECT_EQ(csp_with_hashes("default-src 'self'", {}, {"'sha256-a'"}),
            "default-src 'self'; script-src 'sha256-a'");
}

TEST(Csp, ConfigurationCarriesThePolicy) {
  auto ctx = build_app_context(no_settings());
  EXPECT_EQ(ctx.config.security.csp, build_csp(no_settings()));
  EXPECT_EQ(ctx.config.security.csp_exempt_directives, std::vector<std::string>{"style-src"});
}
