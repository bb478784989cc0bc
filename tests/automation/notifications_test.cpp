// Reading the desktop's notifications: the consent question goes through
// the notification service, and what notify-send shows is seen by the
// monitor, closed ones leave, the list is capped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "automation/cli_session.hpp"
#include "automation/session_services.hpp"
#include "core/json.hpp"
#include "support/test_env.hpp"

namespace notifications_test {
namespace fs = std::filesystem;
using namespace zem;

namespace {

class Notifications : public test::BusTest {
 protected:
  void start_daemon(const std::string& consent) {
    start_helper({"/usr/bin/python3", (test::test_source_dir() / "automation/fake_notification_daemon.py").string(),
                  consent},
                 "ready");
  }
  // --print-id makes notify-send write the service's id to stdout. That first line is returned so
  // that a test can close or replace the same notification later; it is empty if nothing was
  // printed.
  std::string notify(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::program_path("notify-send"), "--print-id"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = test::run_program(argv, env_);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return test::split_lines(out.out).empty() ? "" : test::split_lines(out.out)[0];
  }
  // Takes the decimal id that notify() returned and closes it over the test's own bus, whose
  // address is in env_.
  void close(const std::string& id) {
    auto out = test::run_program({test::program_path("gdbus"), "call", "--session", "--dest",
                                  "org.freedesktop.Notifications", "--object-path", "/org/freedesktop/Notifications",
                                  "--method", "org.freedesktop.Notifications.CloseNotification", id},
                                 env_);
    EXPECT_EQ(out.exit_code, 0) << out.err;
  }
  // The list once it has `count` items (the monitor sees them a moment later).
  Json list_of(test::CliSession& cli, std::size_t count) {
    Json feed;
    // Sleeps at most 100 times 20 ms, about two seconds plus the calls. When the count never
    // matches, the last list is returned as it is, so callers check the size themselves. A list
    // already at `count` returns at once, even if a newer change is still on its way.
    for (int i = 0; i < 100; ++i) {
      feed = cli.call("companion_notifications_get", Json::object())["value"];
      if (feed["notifications"].size() == count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return feed["notifications"];
  }
  fs::path access_file() const { return dir_ / "home/.local/share/com.zemora.desktop/notification-access.json"; }

};

TEST_F(Notifications, NothingIsReadBeforeTheUserAllowsIt) {
  start_daemon("deny");
  test::CliSession cli(env_);
  EXPECT_EQ(cli.call("companion_notifications_get", Json::object())["value"],
            (Json{{"status", "not_requested"}, {"notifications", Json::array()}}));
  // Shown before any consent. The whole-object comparison after the denial proves that this text
  // did not reach the answer.
  notify({"Mail", "secret body"});
  EXPECT_EQ(cli.call("companion_notifications_request", Json::object())["value"], Json());
  EXPECT_EQ(cli.call("companion_notifications_get", Json::object())["value"],
            (Json{{"status", "denied"}, {"notifications", Json::array()}}));
}

TEST_F(Notifications, ADismissedQuestionDecidesNothing) {
  start_daemon("dismiss");
  test::CliSession cli(env_);
  // Dismissing is no error: the request succeeds, the status stays as it was and no access file is
  // written, so the user can be asked again.
  EXPECT_TRUE(cli.call("companion_notifications_request", Json::object())["ok"].get<bool>());
  EXPECT_EQ(cli.call("companion_notifications_get", Json::object())["value"]["status"], Json("not_requested"));
  EXPECT_FALSE(fs::exists(access_file()));
}

TEST_F(Notifications, AnUnansweredQuestionTimesOut) {
  start_daemon("ignore");
  // Set before the session is opened with env_. The five second bound below leaves ample room
  // above these 200 ms for a busy machine.
  env_["ZEMORA_NOTIFICATION_CONSENT_TIMEOUT_MS"] = "200";
  test::CliSession cli(env_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(cli.call("companion_notifications_request", Json::object())["ok"].get<bool>());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(cli.call("companion_notifications_get", Json::object())["value"]["status"], Json("not_requested"));
}

TEST_F(Notifications, WithoutANotificationServiceTheRequestFails) {
  // SetUp has started the bus but no daemon is started on it, so the request has a bus to talk to
  // and nobody to ask.
  test::CliSession cli(env_);
  Json a = cli.call("companion_notifications_request", Json::object());
  EXPECT_FALSE(a["ok"].get<bool>());
  EXPECT_NE(a.value("error", "").find("Could not ask for notification access"), std::string::npos) << a;
}

TEST_F(Notifications, AServiceWithoutButtonsCannotBeAsked) {
  start_daemon("no-buttons");
  test::CliSession cli(env_);
  Json a = cli.call("companion_notifications_request", Json::object());
  EXPECT_EQ(a.value("error", ""),
            "Could not ask for notification access: this desktop's notifications cannot show buttons");
  EXPECT_FALSE(fs::exists(access_file()));
}

TEST_F(Notifications, AllowedAccessListsWhatIsShownUntilItCloses) {
  start_daemon("allow");
  // A cap of three lets four notifications at the end of the test push the oldest one out.
  env_["ZEMORA_NOTIFICATION_LIST_CAP"] = "3";
  test::CliSession cli(env_);
  ASSERT_TRUE(cli.call("companion_notifications_request", Json::object())["ok"].get<bool>());
  struct stat st {};
  ASSERT_EQ(::stat(access_file().c_str(), &st), 0);
  // The mask drops the file type bits; only the owner may read or write the consent record.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string first = notify({"--app-name=Mailer", "New mail", "From a friend"});
  const std::string second = notify({"--app-name=Mailer", "Second", ""});
  Json list = list_of(cli, 2);
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["app"], Json("Mailer"));
  EXPECT_EQ(list[0]["title"], Json("New mail"));
  EXPECT_EQ(list[0]["body"], Json("From a friend"));
  EXPECT_EQ(list[1]["body"], Json(""));
  // An id is "windows:", the service's id, a colon and at least 17 digits. With service id 7 it
  // starts with "windows:7:".
  const std::string prefix = "windows:" + first + ":";
  const std::string id = list[0]["id"].get<std::string>();
  ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
  const std::string ticks = id.substr(prefix.size());
  EXPECT_GE(ticks.size(), 17u) << id;
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << id;
  EXPECT_NE(list[0]["id"], list[1]["id"]);
  // The id stays the same from one call to the next.
  EXPECT_EQ(list_of(cli, 2)[0]["id"], list[0]["id"]);

  close(first);
  list = list_of(cli, 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], Json("Second"));

  // A replacement keeps its place and its id; the oldest give way past the cap.
  const Json before = list[0];
  notify({"--replace-id=" + second, "Second, again"});
  // The list already holds one item, so list_of(cli, 1) cannot wait for the replacement; the title
  // has to be polled.
  for (int i = 0; i < 100 && list[0]["title"] != "Second, again"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    list = list_of(cli, 1);
  }
  EXPECT_EQ(list[0]["title"], Json("Second, again"));
  EXPECT_EQ(list[0]["id"], before["id"]);
  // With "Second, again" this makes four against a cap of three, so c, d and e remain.
  for (const char* t : {"c", "d", "e"}) notify({t});
  // The list is full at three before the last one arrives: wait for it.
  list = list_of(cli, 3);
  // The size check comes first so that index 2 is read only when a third item exists.
  for (int i = 0; i < 100 && list.size() == 3 && list[2]["title"] != "e"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    list = list_of(cli, 3);
  }
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["title"], Json("c"));
  EXPECT_EQ(list[2]["title"], Json("e"));
}

}  // namespace
}  // namespace notifications_test
