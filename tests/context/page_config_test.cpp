#include <gtest/gtest.h>

#include "context/page_config.hpp"

namespace page_config_test {
using namespace zem;
using namespace zem::context;

namespace {
PageConfig from(JsonMap values) { return page_config(Settings::from(std::move(values), fixed_env({}))); }
}  // namespace

// Nothing is built in for the account service; what the user sets reaches
// the pages, and its origin the page policy, only where a sign-in token may
// travel.
TEST(PageConfig, TheAccountServiceComesOnlyFromTheSettingsAndOnlyWhereATokenMayGo) {
  const PageConfig none = from(JsonMap::object());
  EXPECT_FALSE(none.values.contains("apiBase"));
  EXPECT_TRUE(none.origins.empty());
  EXPECT_TRUE(none.warnings.empty());
  // Google's own page has its public address unless the user names another.
  EXPECT_EQ(none.values.value("googleAuthEndpoint", ""), "https://accounts.google.com/o/oauth2/v2/auth");

  struct Case {
    std::string base;
    std::string page_value;  // "" when refused
    std::string origin;
  } cases[] = {
      {"https://accounts.example/api/", "https://accounts.example/api", "https://accounts.example"},
      {" https://Accounts.Example:8443 ", "https://Accounts.Example:8443", "https://accounts.example:8443"},
      {"http://127.0.0.1:4010", "http://127.0.0.1:4010", "http://127.0.0.1:4010"},
      {"http://localhost:4010/v1", "http://localhost:4010/v1", "http://localhost:4010"},
      {"http://accounts.example", "", ""},
      {"http://localhost:1@elsewhere.example/", "", ""},
      {"accounts.example", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    const PageConfig got = from(JsonMap{{"account_service_base", c.base}});
    EXPECT_EQ(got.values.value("apiBase", ""), c.page_value) << c.base;
    if (c.origin.empty()) {
      EXPECT_TRUE(got.origins.empty()) << c.base;
    } else {
      EXPECT_EQ(got.origins, std::vector<std::string>{c.origin}) << c.base;
    }
    // A value that was set but refused is said in the log, not dropped silently.
    EXPECT_EQ(got.warnings.size(), (c.page_value.empty() && c.base != "   ") ? 1u : 0u) << c.base;
  }
}

TEST(PageConfig, TheFallbackJoinsThePolicyAndThePlainAddressesDoNot) {
  const PageConfig got = from(JsonMap{{"account_service_base", "http://127.0.0.1:4010"},
                                      {"account_service_fallback_base", "https://accounts.example"},
                                      {"tradedesk_url", "https://desk.example/"},
                                      {"flow_server_base", "https://flows.example"}});
  EXPECT_EQ(got.values.value("apiFallbackBase", ""), "https://accounts.example");
  EXPECT_EQ(got.values.value("tradedeskUrl", ""), "https://desk.example");
  EXPECT_EQ(got.values.value("flowServerBase", ""), "https://flows.example");
  EXPECT_EQ(got.origins, (std::vector<std::string>{"http://127.0.0.1:4010", "https://accounts.example"}));
}

}  // namespace page_config_test
