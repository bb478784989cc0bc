// Desktop notifications through the session's notification server.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/desktop_notifications.hpp"
#include "private_bus.hpp"
#include "support/test_env.hpp"

namespace notifications_test {
using namespace zem::platform::linux_host;

namespace fs = std::filesystem;
using namespace zem;

// Declaration order matters here: isolation clears the bus address, PrivateBus then sets its own,
// and the server joins that bus. Destruction runs backwards, so the server leaves before the
// daemon is killed.
TEST(DesktopNotifications, ReachTheSessionsServer) {
  test::TempDir dir;
  test::isolate_process_env(dir.path());
  test::PrivateBus bus(dir / "run");
  test::FakeNotificationServer server(bus.address());
  auto id = platform::linux_host::notification_operation(
      "notify", Json{{"options", {{"title", "Task complete"}, {"body", "Build finished"}, {"icon", "zemora"}}}});
  ASSERT_TRUE(id) << id.message();
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "Zemora");
  EXPECT_EQ(shown[0].summary, "Task complete");
  EXPECT_EQ(shown[0].body, "Build finished");
  EXPECT_EQ(shown[0].icon, "zemora");
  // The fake server answers with the length of its list, so the first notification gets id 1 and
  // the operation must hand that number back.
  EXPECT_EQ(*id, Json(1));
  EXPECT_EQ(*platform::linux_host::notification_operation("is_permission_granted", Json::object()), Json(true));
  // The server is still up, so this refusal comes from the missing title alone.
  auto untitled = platform::linux_host::notification_operation("notify", Json{{"options", {{"body", "x"}}}});
  ASSERT_FALSE(untitled);
  EXPECT_EQ(untitled.message(), "a notification needs a title");
}

// Both kinds of absence must give the same message, so a caller need not tell them apart.
TEST(DesktopNotifications, WithoutAServerSayWhy) {
  test::TempDir dir;
  test::isolate_process_env(dir.path());
  // No session bus at all (none is started for us), then a bus without a
  // notification server.
  auto no_bus = platform::linux_host::notification_operation("notify", Json{{"title", "t"}});
  ASSERT_FALSE(no_bus);
  EXPECT_EQ(no_bus.message(), "No notification service answers on this desktop");
  // Has to be checked before PrivateBus below creates a socket at this very path.
  EXPECT_FALSE(fs::exists(dir / "run" / "bus"));
  test::PrivateBus bus(dir / "run");
  auto r = platform::linux_host::notification_operation("notify", Json{{"title", "t"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "No notification service answers on this desktop");
}
}  // namespace notifications_test
