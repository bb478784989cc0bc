/*
 * Checks the content security policy from the settings that shape it to the text a page is served
 * with. csp_directives yields ordered pairs of a name and its sources, build_csp writes them as
 * text, parse_csp and join_csp convert between the two forms, and csp_with_hashes adds script
 * hashes at the end. The tests find directives by position, such as 1 for script-src and 6 for
 * connect-src, so a reordering breaks many of them at once. The later tests hold connect-src,
 * connect_origins and cors_allowlist to one another.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "context/app_config.hpp"
#include "context/csp.hpp"

namespace csp_test {
using namespace zem;
using namespace zem::context;

namespace {
// Defaults only: no stored values and no environment entries, so expected counts do not depend on
// the machine.
Settings no_settings() { return Settings::from(JsonMap::object(), fixed_env({})); }
}  // namespace

// The counts pin the default policy. A source added to or removed from a directive has to be
// changed here too, and some tests below also index single sources inside a directive.
TEST(Csp, TwelveDirectivesInOrderWithTheirSourceCounts) {
  auto d = csp_directives(no_settings());
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"default-src", 1}, {"script-src", 2},      {"style-src", 5},   {"font-src", 4},
      {"img-src", 10},    {"media-src", 4},       {"connect-src", 62}, {"frame-src", 6},
      {"frame-ancestors", 1}, {"object-src", 1},  {"base-uri", 1},    {"worker-src", 3}};
  // Stops before the loop and the fixed indexes below can run past a shorter list.
  ASSERT_EQ(d.size(), expected.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].first, expected[i].first);
    EXPECT_EQ(d[i].second.size(), expected[i].second) << d[i].first;
  }
  // What the policy admits in effect.
  EXPECT_EQ(d[1].second[1], "'wasm-unsafe-eval'");
  // 'wasm-unsafe-eval' lets a page compile WebAssembly without allowing eval of JavaScript text,
  // which 'unsafe-eval' would.
  for (const auto& s : d[1].second) EXPECT_NE(s, "'unsafe-eval'");
  EXPECT_EQ(d[5].second.back(), "http://127.0.0.1:8188");
  EXPECT_EQ(d[6].second.front(), "'self'");
  EXPECT_EQ(std::vector<std::string>(d[6].second.begin(), d[6].second.begin() + 4),
            (std::vector<std::string>{"'self'", "data:", "blob:", "zemora-ipc://localhost"}));
  // The last two places of connect-src belong to the two configurable wss: services;
  // InvalidOriginsAndPortsAreLeftOut finds them by counting from the end.
  EXPECT_EQ(d[6].second.back(), "wss://*.zemora.app");
  // The live voice socket: an https: source does not admit wss:.
  EXPECT_EQ(d[6].second[d[6].second.size() - 2], "wss://generativelanguage.googleapis.com");
  EXPECT_EQ(d[8].second, (std::vector<std::string>{"'none'"}));
}

TEST(Csp, TextFormAndSettingsHosts) {
  auto text = build_csp(no_settings());
  // A search with rfind at position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(text.rfind("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src ", 0), 0u);
  // The expected ending is 29 characters long, and matching it exactly also shows that no
  // semicolon follows the last directive.
  EXPECT_EQ(text.substr(text.size() - 29), "worker-src 'self' blob: data:");
  EXPECT_EQ(parse_csp(text).size(), 12u);
  // Parsing and joining must be exact inverses on built text, because adding hashes to a served
  // policy must not disturb its other directives.
  EXPECT_EQ(join_csp(parse_csp(text)), text);

  auto custom = Settings::from(
      JsonMap{{"csp_openai", "http://127.0.0.1:9999"}, {"csp_jsdelivr", "https://x.test; script-src *"}},
      fixed_env({}));
  auto d = csp_directives(custom);
  EXPECT_EQ(d[6].second[19], "http://127.0.0.1:9999");  // the OpenAI place
  // A value that would smuggle in a directive falls back to the built-in host.
  EXPECT_EQ(d[6].second[9], "https://cdn.jsdelivr.net");
}

// Any local process can listen on a loopback port and any file of a CDN can
// be replaced: neither may run script in the origin that holds the command
// bridge, whatever the host settings say.
TEST(Csp, ScriptSrcNamesNoHostAndGrowsOnlyByServedHashes) {
  // Sets hosts for styles, fonts, frames and scripts at once, so that any of them leaking into
  // script-src would show in the comparison below.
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
  // The hash is appended after the built-in sources, which keep their order.
  EXPECT_EQ(served[1].second, (std::vector<std::string>{"'self'", "'wasm-unsafe-eval'", hash}));
  for (const auto& source : served[1].second) {
    for (const char* banned : {"localhost", "127.0.0.1", "http:", "https:", "blob:", "data:", "*",
                               "'unsafe-inline'", "'unsafe-eval'"}) {
      EXPECT_EQ(source.find(banned), std::string::npos) << source;
    }
  }
}

// A web deployment that offers Google sign-in names its identity script;
// nothing else joins "script-src", and nothing joins it by default.
TEST(Csp, ScriptSrcAdmitsTheConfiguredIdentityScriptOnly) {
  // Builds the policy with just this one setting and returns the sources of script-src.
  auto script_src = [](std::string_view value) {
    auto d = csp_directives(Settings::from(JsonMap{{"csp_google_identity_script", value}}, fixed_env({})));
    return d[1].second;
  };
  const std::vector<std::string> base = {"'self'", "'wasm-unsafe-eval'"};
  // An https: address is taken as written, with or without a path or port. A loopback host passes
  // as well, provided it uses https:.
  for (const char* good : {"https://accounts.google.com/gsi/client", "https://id.example.test",
                           "https://127.0.0.1:8443/gsi/client", "https://id.example.test/scripts/"}) {
    auto expected = base;
    expected.push_back(good);
    EXPECT_EQ(script_src(good), expected) << good;
  }
  // Refused are plain http: even on loopback, wildcards, bare schemes, keywords, queries,
  // fragments, port 0 and anything that would end the source or the directive. A refused value
  // adds nothing, and no part of it is kept.
  for (const char* bad : {"", "http://accounts.google.com/gsi/client", "http://127.0.0.1:9000/gsi/client",
                          "https://*.google.com", "https://accounts.google.com/gsi/*", "https:", "*",
                          "'unsafe-inline'", "data:", "blob:", "https://a.test/x?y=1", "https://a.test/x#y",
                          "https://a.test/x; script-src *", "https://a.test https://b.test",
                          "https://a.test/x'", "https://a.test:0/x", "javascript:alert(1)"}) {
    EXPECT_EQ(script_src(bad), base) << bad;
  }
  // Also from the environment, the way a deployment sets it.
  auto env = Settings::from(JsonMap::object(),
                            fixed_env({{"ZEMORA_CSP_GOOGLE_IDENTITY_SCRIPT", "https://accounts.google.com/gsi/client"}}));
  EXPECT_EQ(csp_directives(env)[1].second.back(), "https://accounts.google.com/gsi/client");
}

TEST(Csp, HashesGoToScriptSrcOnly) {
  const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'";
  std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(csp_with_hashes(policy, {"style-src"}, hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
  // With script-src itself exempt the policy comes back unchanged, and the hashes are not put
  // elsewhere.
  EXPECT_EQ(csp_with_hashes(policy, {"script-src"}, hashes), policy);
  // A policy without script-src gets one appended that holds the hashes alone; the sources of
  // default-src are not copied into it.
  EXPECT_EQ(csp_with_hashes("default-src 'self'", {}, {"'sha256-a'"}),
            "default-src 'self'; script-src 'sha256-a'");
}

TEST(Csp, ConfigurationCarriesThePolicy) {
  auto ctx = build_app_context(no_settings());
  EXPECT_EQ(ctx.config.security.csp, build_csp(no_settings()));
  // This list is what csp_with_hashes takes as its second argument, so style-src gets no hashes
  // when pages are served.
  EXPECT_EQ(ctx.config.security.csp_exempt_directives, std::vector<std::string>{"style-src"});
}

namespace {

// These four sources let the page connect to any loopback port. They stand in the policy only,
// without a counterpart in connect_origins, which is why connect_remote skips them.
bool is_loopback_wildcard(std::string_view s) {
  return s == "http://localhost:*" || s == "http://127.0.0.1:*" || s == "ws://localhost:*" ||
         s == "ws://127.0.0.1:*";
}

// Derives the remote origins from the finished directive rather than from connect_origins, so the
// two can be compared as separate results. Keywords, data:, blob:, the ipc address and the
// WebSocket sources fall out because only http: and https: pass. Order is kept, as the comparison
// is exact.
std::vector<std::string> connect_remote(const Settings& settings) {
  std::vector<std::string> out;
  for (const auto& [name, sources] : csp_directives(settings)) {
    if (name != "connect-src") continue;
    for (const auto& s : sources)
      if ((s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0) && !is_loopback_wildcard(s))
        out.push_back(s);
  }
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The remote origins the page may fetch and what the host lets past CORS
// are one list: an address in one and not the other either fails in the
// page or opens a hole the policy does not show. Loopback is admitted on
// every port (a local server takes whatever port is free), but only the
// listed ports are read without CORS headers.
TEST(Csp, ConnectSrcEqualsTheCorsAllowListAndAdmitsEveryLoopbackPort) {
  // Defaults, stored values and environment variables, in that order; the end of the test refers
  // to the last two by index. Lists are JSON arrays in stored values and comma-separated text in
  // the environment, where a space after the comma is accepted.
  const std::vector<Settings> cases = {
      no_settings(),
      Settings::from(JsonMap{{"csp_openai", "http://127.0.0.1:9999"},
                             {"provider_custom_origins", Json::array({"https://llm.example.test", "http://10.0.0.5:8080/"})},
                             {"engine_loopback_ports", Json::array({"4000", "8188"})}},
                     fixed_env({})),
      Settings::from(JsonMap::object(),
                     fixed_env({{"ZEMORA_PROVIDER_CUSTOM_ORIGINS", "http://127.0.0.1:5555, https://a.example.test"},
                                {"ZEMORA_ENGINE_LOOPBACK_PORTS", "11434"}})),
  };
  for (const auto& settings : cases) {
    auto remote = connect_remote(settings);
    EXPECT_EQ(connect_origins(settings), remote);
    // Every source has its pattern, and no pattern lacks a source.
    std::vector<std::string> expected;
    for (const auto& s : remote)
      if (!has(expected, cors_pattern(s))) expected.push_back(cors_pattern(s));
    EXPECT_EQ(cors_allowlist(settings), expected);
    for (const auto& s : remote) EXPECT_EQ(s.find(":*"), std::string::npos) << "a port wildcard: " << s;
  }
  for (const auto& settings : cases) {
    std::vector<std::string> loopback;
    // Kept in a local because, before C++23, a range-for over a part of a returned temporary would
    // read it after its destruction.
    const auto directives = csp_directives(settings);
    for (const auto& source : directives[6].second)
      if (is_loopback_wildcard(source)) loopback.push_back(source);
    EXPECT_EQ(loopback, (std::vector<std::string>{"http://localhost:*", "http://127.0.0.1:*", "ws://localhost:*",
                                                  "ws://127.0.0.1:*"}));
  }
  auto defaults = connect_origins(no_settings());
  for (const char* port : {"8010", "7860", "8188", "11434", "1234", "5005", "8012", "8900"}) {
    EXPECT_TRUE(has(defaults, std::string("http://127.0.0.1:") + port)) << port;
    EXPECT_TRUE(has(defaults, std::string("http://localhost:") + port)) << port;
  }
  const std::vector<std::pair<std::string, std::string>> patterns = {
      {"https://storage.googleapis.com/mediapipe-models/", "https://storage.googleapis.com/mediapipe-models/*"},
      {"https://api.openai.com", "https://api.openai.com/*"},
      {"https://*.fal.media", "https://*.fal.media/*"},
      {"http://127.0.0.1:8188", "http://127.0.0.1/*"},
      {"http://10.0.0.5:8080", "http://10.0.0.5/*"},
  };
  for (const auto& [origin, pattern] : patterns) EXPECT_EQ(cors_pattern(origin), pattern);
  auto defaults_cors = cors_allowlist(no_settings());
  EXPECT_EQ(std::count(defaults_cors.begin(), defaults_cors.end(), "http://127.0.0.1/*"), 1);
  EXPECT_TRUE(has(defaults_cors, "http://localhost/*"));

  auto custom = connect_origins(cases[1]);
  EXPECT_TRUE(has(custom, "https://llm.example.test"));
  // The setting was written with a trailing slash, which is removed to leave the bare origin.
  EXPECT_TRUE(has(custom, "http://10.0.0.5:8080"));
  EXPECT_TRUE(has(custom, "http://localhost:4000"));
  EXPECT_FALSE(has(custom, "http://127.0.0.1:7860")) << "the port list replaces the built-in one";
  EXPECT_EQ(std::count(custom.begin(), custom.end(), "http://127.0.0.1:9999"), 1);
  auto from_env = connect_origins(cases[2]);
  EXPECT_TRUE(has(from_env, "http://127.0.0.1:5555"));
  EXPECT_TRUE(has(from_env, "https://a.example.test"));
}

// A bad entry is skipped by itself: the good one beside it must survive, and nothing else may
// change.
TEST(Csp, InvalidOriginsAndPortsAreLeftOut) {
  const std::vector<std::string> bad_origins = {
      "https://a.test b.test", "https://a.test;script-src *", "*", "https:", "https://*", "ftp://a.test",
      "https://a.test/path", "https://*.a.test", "http://a.test:0", "http://a.test:70000", "http://a.test:8o",
      "'self'", "javascript:alert(1)", "wss://a.test", "https://a.test,https://b.test", "http://"};
  for (const auto& origin : bad_origins) {
    auto settings = Settings::from(JsonMap{{"provider_custom_origins", Json::array({origin, "https://good.test"})}},
                                   fixed_env({}));
    auto origins = connect_origins(settings);
    // One more than the defaults means the good origin alone was added. The entry with two
    // addresses joined by a comma is therefore refused too, not split as it would be in the
    // environment variable.
    EXPECT_EQ(origins.size(), connect_origins(no_settings()).size() + 1) << origin;
    EXPECT_TRUE(has(origins, "https://good.test"));
    EXPECT_EQ(connect_remote(settings), origins) << origin;
  }
  // The accepted range is 1 to 65535 in plain digits. "080" is refused for its leading zero
  // although its value would fit.
  for (const char* port : {"0", "65536", "80a", "-1", "8080;", "1 2", "080"}) {
    auto settings = Settings::from(JsonMap{{"engine_loopback_ports", Json::array({port, "9001"})}}, fixed_env({}));
    auto origins = connect_origins(settings);
    EXPECT_TRUE(has(origins, "http://127.0.0.1:9001")) << port;
    // Searches for the text behind a colon, so a bad port would be noticed under any host.
    for (const auto& o : origins) EXPECT_EQ(o.find(std::string(":") + port), std::string::npos) << port;
  }
  // A cloud host setting that is not one http(s) source keeps the built-in host.
  for (const char* value : {"*", "https:", "wss://api.openai.test", "https://a.test/x"}) {
    auto settings = Settings::from(JsonMap{{"csp_openai", value}}, fixed_env({}));
    EXPECT_TRUE(has(connect_origins(settings), "https://api.openai.com")) << value;
  }
  // The voice service's WebSocket must stay a wss: source.
  auto ws = Settings::from(JsonMap{{"csp_maker_subdomains_wss", "ws://127.0.0.1:*"}}, fixed_env({}));
  // The ws: value is refused and the built-in address keeps the last place.
  EXPECT_EQ(csp_directives(ws)[6].second.back(), "wss://*.zemora.app");
  // The live service's address is a setting, and stays a wss: source too.
  auto live = Settings::from(JsonMap{{"csp_gemini_live", "wss://live.example.test"}}, fixed_env({}));
  auto live_sources = csp_directives(live)[6].second;
  EXPECT_EQ(live_sources[live_sources.size() - 2], "wss://live.example.test");
  auto plain = Settings::from(JsonMap{{"csp_gemini_live", "https://live.example.test"}}, fixed_env({}));
  auto plain_sources = csp_directives(plain)[6].second;
  // Replacing or refusing the live address leaves its position unchanged, second from the end.
  EXPECT_EQ(plain_sources[plain_sources.size() - 2], "wss://generativelanguage.googleapis.com");
}
}  // namespace csp_test
