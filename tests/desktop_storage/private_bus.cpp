/*
 * Gives a test its own D-Bus session: a redirected environment, a dbus-daemon child, an optional
 * gnome-keyring child and a notification server on a thread of its own. Call isolate_process_env
 * first, since it creates the runtime folder and clears the bus address that PrivateBus then sets.
 * Children get a copy of the environment taken when they are spawned, so later changes do not
 * reach them. Notify calls are recorded on the server thread and read from the test thread, which
 * is why the list in State is guarded by a mutex.
 */
#include "private_bus.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>

namespace fs = std::filesystem;

namespace zem::test {

namespace {

// Polls every 20 ms. The last call after the deadline counts a condition that came true during the
// final sleep, and means that ready runs at least once even with a limit of zero.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// A snapshot: the daemon's copy is taken before DBUS_SESSION_BUS_ADDRESS is set, the keyring's
// copy after it.
std::vector<std::string> current_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

void isolate_process_env(const fs::path& root) {
  const std::pair<const char*, const char*> dirs[] = {
      {"HOME", "home"},          {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_DATA_HOME", "home/.local/share"},
      {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_RUNTIME_DIR", "run"},
  };
  for (const auto& [name, sub] : dirs) {
    fs::create_directories(root / sub);
    ::setenv(name, (root / sub).c_str(), 1);
  }
  // The XDG rules want the runtime folder open to its owner only, and create_directories follows
  // the umask instead.
  fs::permissions(root / "run", fs::perms::owner_all);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
}

// Failures are recorded without ASSERT, which cannot be used in a constructor. If the spawn fails,
// daemon_ stays empty and the destructor skips it.
PrivateBus::PrivateBus(const fs::path& runtime_dir) {
  const fs::path socket = runtime_dir / "bus";
  address_ = "unix:path=" + socket.string();
  SpawnOptions o;
  // With --nofork the daemon stays our direct child, so kill_tree and wait in the destructor act
  // on the real process.
  o.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
  o.env = current_env();
  o.stdout_mode = o.stderr_mode = OutputMode::kNull;
  auto d = ChildProcess::spawn(o);
  if (!d) {
    ADD_FAILURE() << "dbus-daemon: " << d.message();
    return;
  }
  daemon_ = *d;
  std::error_code ec;
  // The socket file appears some time after the spawn, and a client connecting earlier would fail.
  // The error_code overload keeps a failed file check from throwing.
  EXPECT_TRUE(wait_until([&] { return fs::is_socket(socket, ec); }, std::chrono::seconds(10)));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// The keyring goes first because it is a client of the daemon. Either pointer may be empty.
PrivateBus::~PrivateBus() {
  for (auto* p : {&keyring_, &daemon_})
    if (*p) {
      (*p)->kill_tree();
      (*p)->wait();
    }
}

// Opens a separate connection for each question, so it depends on neither the environment nor a
// shared connection. A failed connection or call reads as "not owned", which lets start_keyring
// poll it.
bool PrivateBus::name_has_owner(const std::string& name) const {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!c) {
    g_clear_error(&error);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  // Does nothing when error is null, so it serves both the success and the failure path.
  g_clear_error(&error);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return owned;
}

// The ASSERT lines return from this function only; the calling test carries on after a recorded
// failure.
void PrivateBus::start_keyring() {
  SpawnOptions o;
  o.argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
  o.env = current_env();
  o.stdin_mode = StdinMode::kPipe;
  o.stdout_mode = o.stderr_mode = OutputMode::kNull;
  auto k = ChildProcess::spawn(o);
  ASSERT_TRUE(k) << "gnome-keyring-daemon: " << k.message();
  keyring_ = *k;
  {
    // --unlock reads the password from standard input up to its end, so the descriptor is confined
    // to this block and closed before the wait below.
    UniqueFd in = keyring_->take_stdin();
    const std::string password = "keyring-test-password";
    ASSERT_EQ(::write(in.get(), password.data(), password.size()), ssize_t(password.size()));
  }
  ASSERT_TRUE(wait_until([&] { return name_has_owner("org.freedesktop.secrets"); }, std::chrono::seconds(15)));
}

// ---- the stand-in notification server -----------------------------------------

struct FakeNotificationServer::State {
  // Guards shown alone. The context and loop are set by the server thread before the constructor
  // returns.
  std::mutex mu;
  std::vector<ShownNotification> shown;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

namespace {

// Runs on the server thread. Each call gets one reply, either an id or an error; without one the
// client would wait until its timeout.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeNotificationServer::State*>(data);
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter *actions, *hints;
    gint32 timeout;
    // The & forms borrow strings from params and must not be freed, while the two iterators are
    // allocated here and must be.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::lock_guard lock(state->mu);
    state->shown.push_back({app, icon, summary, body});
    // The id is the new list length: 1 for the first call, 2 for the second. The replaces argument
    // is ignored, so a replacement is listed as a further entry.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", guint32(state->shown.size())));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// These argument types must stay in step with the format string in on_call, as GDBus checks
// incoming calls against this description.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method></interface></node>";

}  // namespace

// Blocks until the thread has registered the object and requested the name, so a notification sent
// right afterwards finds its receiver.
FakeNotificationServer::FakeNotificationServer(const std::string& address) : state_(std::make_shared<State>()) {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, address, &ready] {
    state_->context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default at registration.
    // Without this push they would go to the global context, which nobody runs here.
    g_main_context_push_thread_default(state_->context);
    state_->loop = g_main_loop_new(state_->context, FALSE);
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                      state_.get(), nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (r) g_variant_unref(r);
    // A call that arrives before the loop runs waits in the context and is dispatched once it
    // starts.
    ready.set_value();
    g_main_loop_run(state_->loop);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(state_->loop);
    g_main_context_pop_thread_default(state_->context);
    g_main_context_unref(state_->context);
  });
  started.wait();
}

// Stops the loop through its own context and then joins, so the thread has finished its cleanup
// before state_ is released.
FakeNotificationServer::~FakeNotificationServer() {
  g_main_context_invoke(state_->context, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, state_->loop);
  thread_.join();
}

// Returns a copy made under the lock, so the caller's list does not change when more notifications
// arrive.
std::vector<ShownNotification> FakeNotificationServer::shown() {
  std::lock_guard lock(state_->mu);
  return state_->shown;
}

}  // namespace zem::test
