// The listener's page in a real browser: Chromium opens the address Google
// would redirect to, and the page hands the code or the error back to the
// real listener.
#include <gtest/gtest.h>

#include "signin/google_signin.hpp"
#include "support/headless_chromium.hpp"
#include "support/test_env.hpp"

namespace zem::signin {
namespace google_page_browser_test {
namespace {

// start() refuses a state shorter than 16 characters, so a replacement must keep at least that
// length.
constexpr char kState[] = "q8w7e6r5t4y3u2i1o0p9a8s7d";

class GooglePageInChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run, so base_ is never used
    // without a listener.
    if (!test::chromium_path()) GTEST_SKIP() << "Chromium is not installed";
    auto started = sign_in_.start(kState, {}, [this] { ++codes_; });
    ASSERT_TRUE(started.ok()) << started.message();
    base_ = "http://localhost:" + std::to_string(*started) + "/callback";
  }
  // Returns the page as Chromium serialises it after loading. The tests read the sign-in's slots
  // straight afterwards, so they rely on the page having posted its result by then.
  std::string open(const std::string& query) { return test::chromium_dump_dom(base_ + query, tmp_.path()); }

  test::TempDir tmp_;
  GoogleSignIn sign_in_;
  std::string base_;
  int codes_ = 0;
};

TEST_F(GooglePageInChromium, HandsTheCodeBack) {
  // The page has to undo the percent-encoding: 4%2F0AbC-d_e arrives at the listener as 4/0AbC-d_e.
  const std::string dom = open(std::string("?code=4%2F0AbC-d_e&scope=email&state=") + kState);
  EXPECT_EQ(sign_in_.code(), "4/0AbC-d_e");
  EXPECT_EQ(codes_, 1);
  EXPECT_NE(dom.find(R"(<h1 id="title">Sign-in Successful!</h1>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<div id="icon" class="badge success">✓</div>)"), std::string::npos);
}

TEST_F(GooglePageInChromium, AForeignStateIsShownAsAFailureAndTheListenerWaits) {
  // The listener refuses the post, and the page turns that refusal into handoff_rejected. Neither
  // slot is filled, so the sign-in is still open.
  const std::string dom = open("?code=stolen&state=not-the-state-of-this-sign-in");
  EXPECT_EQ(sign_in_.code(), std::nullopt);
  EXPECT_EQ(sign_in_.error(), std::nullopt);
  EXPECT_NE(dom.find(R"(<h1 id="title">Sign-in Failed</h1>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<code class="reason">handoff_rejected</code>)"), std::string::npos);
}

TEST_F(GooglePageInChromium, ReportsGooglesErrorAndShowsItsTextAsText) {
  const std::string dom =
      open("?error=access_denied&error_description=%3Cimg%20src%3Dx%20id%3Dinjected%3Edenied&state=" +
           std::string(kState));
  EXPECT_EQ(sign_in_.error(), "access_denied");
  EXPECT_EQ(sign_in_.code(), std::nullopt);
  EXPECT_NE(dom.find(R"(<p id="sub">&lt;img src=x id=injected&gt;denied<br><code class="reason">access_denied</code></p>)"),
            std::string::npos)
      << dom;
  // Chromium writes attributes with quotes when it serialises a real element. The unquoted
  // id=injected in the expected text is therefore plain text, while a quoted one would mean that
  // the description had been parsed as markup.
  EXPECT_EQ(dom.find("id=\"injected\""), std::string::npos);
}

TEST_F(GooglePageInChromium, APageWithoutTheStateEndsNothing) {
  // Any site can send the browser to the listener with an error; without
  // the sign-in's state the listener keeps waiting for Google's answer.
  for (const std::string query : {"", "?error=access_denied", "?error=access_denied&state=not-this-one"}) {
    const std::string dom = open(query);
    EXPECT_NE(dom.find(R"(<h1 id="title">Sign-in Failed</h1>)"), std::string::npos) << dom;
    EXPECT_EQ(sign_in_.error(), std::nullopt) << query;
  }
  // The same listener takes a code after three refused pages, which shows that none of them closed
  // it.
  open(std::string("?code=after&state=") + kState);
  EXPECT_EQ(sign_in_.code(), "after");
}

TEST_F(GooglePageInChromium, WithoutACodeReportsNoCode) {
  // The state is right and only the code is absent, so the listener accepts the report and the
  // sign-in ends with an error instead of waiting on.
  const std::string dom = open(std::string("?state=") + kState);
  EXPECT_EQ(sign_in_.error(), "no_code");
  EXPECT_NE(dom.find(R"(<p id="sub">Google did not return an authorization code.<br><code class="reason">no_code</code></p>)"),
            std::string::npos)
      << dom;
}

}  // namespace
}  // namespace google_page_browser_test
}  // namespace zem::signin
