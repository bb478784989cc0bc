// The account check of a sign-in token against the fake account service.
#include "publishing/account_service.hpp"
#include "publishing/publish_fixture.hpp"

namespace zem {
namespace account_service_test {
namespace {

using namespace publishing;
using test::json_reply;
using test::Scripted;

class AccountService : public test::PublishTest {};

TEST_F(AccountService, TheAccountIdIsANumberOrANonEmptyText) {
  struct Case {
    Scripted reply;
    std::string outcome;  // the id, or the message
  };
  // Valid JSON with a valid id, but 262144 bytes of padding plus the wrapping put it just over 256
  // KiB. Its size is then the one reason to refuse it.
  std::string large = R"({"id":1,"pad":")";
  large.append(262144, 'p').append("\"}");
  // A numeric id comes back as text, 42 as "42". The 401 reply carries a usable id as well, which
  // shows that the status decides before the body does.
  const std::vector<Case> cases = {
      {json_reply(200, R"({"id":42,"email":"a@b.c"})"), "42"},
      {json_reply(200, R"({"id":"user_7"})"), "user_7"},
      {json_reply(200, R"({"id":""})"), "The account service did not name the account."},
      {json_reply(200, R"({"id":null})"), "The account service did not name the account."},
      {json_reply(200, R"({"user":{"id":1}})"), "The account service did not name the account."},
      {json_reply(200, "[1]"), "The account service did not name the account."},
      {test::text_reply(200, "<html>"), "The account service did not name the account."},
      {json_reply(200, large),
       "The account service sent an answer that is too large."},
      {json_reply(401, R"({"id":42})"), "The account service refused the sign-in (HTTP 401)."},
      {test::closed_reply(), "The account service could not be reached: "},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the count of one request below cannot include an earlier
    // case.
    test::FakePublishServer server;
    env_.hosts.account_service = server.base();
    server.script("GET", "/api/me", {c.reply});
    auto got = account_check(env_, test::kSentinel);
    // The id or the error message, whichever came back, so one comparison serves both kinds of
    // case.
    const std::string outcome = got.ok() ? *got : got.message();
    test::expect_message(outcome, c.outcome);
    auto sent = server.requests_to("GET", "/api/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + test::kSentinel);
    // Here every request may carry the token, as the account service is who it is meant for, so
    // the predicate accepts them all.
    test::expect_sentinel_only_in(server.log(), [](const auto&) { return true; }, {outcome});
  }
}

}  // namespace
}  // namespace account_service_test
}  // namespace zem
