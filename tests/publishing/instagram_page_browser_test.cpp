// The connect page in a real browser: Chromium opens the address the
// provider would redirect to, and the page posts the code back to the real
// listener.
#include <gtest/gtest.h>

#include "publishing/instagram_oauth.hpp"
#include "support/headless_chromium.hpp"
#include "support/test_env.hpp"

namespace zem::publishing {
namespace instagram_page_browser_test {
namespace {

constexpr char kState[] = "st-42-a1b2c3d4e5f6";

class InstagramPageInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::chromium_path()) GTEST_SKIP() << "Chromium is not installed";
    auto port = callback_.start(kState, {});
    ASSERT_TRUE(port.ok()) << port.message();
    base_ = "http://localhost:" + std::to_string(*port) + "/instagram/callback";
  }
  std::string open(const std::string& query) { return test::chromium_dump_dom(base_ + query, tmp_.path()); }

  test::TempDir tmp_;
  InstagramOAuthCallback callback_;
  std::string base_;
};

TEST_F(InstagramPageInChromium, HandsTheCodeAndStateBack) {
  const std::string dom = open(std::string("?code=AQB%22x_y%23&state=") + kState);
  ASSERT_TRUE(callback_.code());
  EXPECT_EQ(callback_.code()->code, "AQB\\");  // the browser's JSON writer escapes the quote
  EXPECT_EQ(callback_.code()->state, kState);
  EXPECT_NE(dom.find(R"(<h1 id="heading">Connected!</h1>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<button id="back" type="button">Return to Zemora</button>)"), std::string::npos);
}

TEST_F(InstagramPageInChromium, ShowsTheProvidersErrorAsText) {
  const std::string dom = open("?error=access_denied&error_description=%3Cb%20id%3Dinjected%3Eno%3C%2Fb%3E");
  EXPECT_EQ(callback_.code(), std::nullopt);
  EXPECT_NE(dom.find(R"(<h1 id="heading">Connection failed</h1>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find("(&lt;b id=injected&gt;no&lt;/b&gt;) Please close this window and try again in Zemora."),
            std::string::npos);
  EXPECT_NE(dom.find(R"(<div id="tile" class="failed">!</div>)"), std::string::npos);
}

}  // namespace
}  // namespace instagram_page_browser_test
}  // namespace zem::publishing
