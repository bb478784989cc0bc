/*
 * Keeps a list of desktop notifications that are not yet closed, and asks the user a yes-or-no
 * question through a notification of its own. start() turns a private bus connection into a
 * monitor; from then on a filter on GDBus's worker thread holds Notify calls in pending until the
 * reply brings the id, moves them to open and drops them on NotificationClosed.
 * open_notifications() copies that list under the same mutex. ask() shares none of this: it opens
 * a connection per question and runs a private main loop on the calling thread until a button, a
 * close or the time limit ends it.
 */
#include "platform/gdbus/notification_watch.hpp"

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "platform/gdbus/session_connection.hpp"

namespace zem::platform::gdbus {

namespace {

constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kObject[] = "/org/freedesktop/Notifications";
constexpr char kBusDriver[] = "org.freedesktop.DBus";
constexpr std::size_t kPendingLimit = 64;
constexpr int kNotifyCallLimitMs = 5000;

std::string text_or_empty(const gchar* s) { return s ? s : ""; }

std::int64_t now_unix_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// mu guards pending and open, which the worker thread changes while callers read, and bus while
// start() runs. cap is set before the filter exists and does not change after.
struct BusNotificationWatch::State {
  std::mutex mu;
  std::size_t cap;
  // Owned reference; null until BecomeMonitor has succeeded, which is how start() knows whether it
  // has work to do.
  GDBusConnection* bus = nullptr;
  // Notify calls waiting for their reply, by (caller, serial).
  std::map<std::pair<std::string, guint32>, SeenNotification> pending;
  // Oldest first, one entry per id, at most cap entries.
  std::deque<SeenNotification> open;

  void on_notify(GDBusMessage* m) {
    GVariant* body = g_dbus_message_get_body(m);
    // g_variant_get_child needs the exact types, so a body of another shape is dropped here. The
    // &s texts point into the message and are copied below.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) return;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *text = nullptr;
    guint32 replaces = 0;
    g_variant_get_child(body, 0, "&s", &app);
    g_variant_get_child(body, 1, "u", &replaces);
    g_variant_get_child(body, 2, "&s", &icon);
    g_variant_get_child(body, 3, "&s", &summary);
    g_variant_get_child(body, 4, "&s", &text);
    SeenNotification n;
    // Provisional: on_reply() overwrites it with the id the service gave. For a new notification
    // it is 0 until then.
    n.id = replaces;
    n.shown_unix_us = now_unix_us();
    n.app = text_or_empty(app);
    n.summary = text_or_empty(summary);
    n.body = text_or_empty(text);
    std::lock_guard lock(mu);
    // Calls whose reply never comes would pile up: at 64 waiting entries the first in key order,
    // not the oldest, makes room.
    if (pending.size() >= kPendingLimit) pending.erase(pending.begin());
    pending[{text_or_empty(g_dbus_message_get_sender(m)), g_dbus_message_get_serial(m)}] = std::move(n);
  }

  void on_reply(GDBusMessage* m, bool error) {
    std::lock_guard lock(mu);
    // A reply names its caller as destination and the call's serial as reply serial: a call from
    // :1.42 with serial 7 is matched by a reply to :1.42 for serial 7. Replies to unrelated calls
    // get this far as well and find nothing here.
    auto it = pending.find({text_or_empty(g_dbus_message_get_destination(m)), g_dbus_message_get_reply_serial(m)});
    if (it == pending.end()) return;
    SeenNotification n = std::move(it->second);
    // Taken out before the checks, so a refused call leaves no entry behind.
    pending.erase(it);
    GVariant* body = g_dbus_message_get_body(m);
    if (error || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return;
    g_variant_get(body, "(u)", &n.id);
    // A replacement keeps its place and its first sighting.
    for (auto& seen : open) {
      if (seen.id != n.id) continue;
      n.shown_unix_us = seen.shown_unix_us;
      seen = std::move(n);
      return;
    }
    open.push_back(std::move(n));
    while (open.size() > cap) open.pop_front();
  }

  void on_closed(GDBusMessage* m) {
    GVariant* body = g_dbus_message_get_body(m);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(body, "(uu)", &id, &reason);
    std::lock_guard lock(mu);
    std::erase_if(open, [&](const SeenNotification& n) { return n.id == id; });
  }

  // Runs on GDBus's worker thread for every message that reaches us. Only
  // the bus driver's own messages (the answer to BecomeMonitor) go on to
  // GDBus: a monitor must never answer what it watches.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer data) {
    if (!incoming) return m;
    if (g_strcmp0(g_dbus_message_get_sender(m), kBusDriver) == 0) return m;
    auto* self = static_cast<State*>(data);
    switch (g_dbus_message_get_message_type(m)) {
      case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
        if (g_strcmp0(g_dbus_message_get_interface(m), kInterface) == 0 &&
            g_strcmp0(g_dbus_message_get_member(m), "Notify") == 0)
          self->on_notify(m);
        break;
      case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        self->on_reply(m, false);
        break;
      case G_DBUS_MESSAGE_TYPE_ERROR:
        self->on_reply(m, true);
        break;
      case G_DBUS_MESSAGE_TYPE_SIGNAL:
        if (g_strcmp0(g_dbus_message_get_interface(m), kInterface) == 0 &&
            g_strcmp0(g_dbus_message_get_member(m), "NotificationClosed") == 0)
          self->on_closed(m);
        break;
      default:
        break;
    }
    // The filter owns the message it is given: returning m passes that on, while dropping it with
    // null means releasing it here.
    g_object_unref(m);
    return nullptr;
  }
};

BusNotificationWatch::BusNotificationWatch(std::size_t cap) : state_(std::make_shared<State>()) {
  // on_reply() trims after adding, so a cap of 0 would empty the list each time; it counts as 1.
  state_->cap = cap == 0 ? 1 : cap;
}

BusNotificationWatch::~BusNotificationWatch() {
  if (state_->bus) {
    g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
    g_object_unref(state_->bus);
  }
}

// Does nothing when already watching. The mutex is not held across the blocking bus calls, so
// readers need not wait for them; bus is therefore checked again before it is set.
Status BusNotificationWatch::start() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->bus) return {};
  }
  GDBusConnection* bus = ZEM_TRY(open_session_connection());
  // The filter holds a plain pointer: the state outlives the connection,
  // which is closed in the destructor.
  g_dbus_connection_add_filter(bus, &State::filter, state_.get(), nullptr);
  // Replies carry no interface or member to match on, so the rules take all of them and on_reply()
  // picks out the ones to Notify. The closing null ends the array for ^as.
  const char* rules[] = {
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
      "type='method_return'",
      "type='error'",
      "type='signal',interface='org.freedesktop.Notifications',member='NotificationClosed'",
      nullptr,
  };
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusDriver, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
      g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, kNotifyCallLimitMs, nullptr, &error);
  if (!reply) {
    g_object_unref(bus);
    return fail("Could not watch the desktop's notifications: {}", take_error_message(error));
  }
  g_variant_unref(reply);
  std::lock_guard lock(state_->mu);
  if (state_->bus) {
    g_object_unref(bus);  // another caller won the race
    return {};
  }
  state_->bus = bus;
  return {};
}

std::vector<SeenNotification> BusNotificationWatch::open_notifications() {
  std::lock_guard lock(state_->mu);
  return {state_->open.begin(), state_->open.end()};
}

namespace {

struct PromptWait {
  guint32 id = 0;
  bool have_id = false;
  ConsentAnswer answer = ConsentAnswer::NoAnswer;
  bool done = false;
  GMainLoop* loop = nullptr;
  // Signals may come before Notify's reply tells us our id.
  std::vector<std::pair<guint32, std::string>> early;

  // Records the first signal for our id and wakes the loop. With id 12, a signal for 9 is ignored,
  // allow for 12 gives Allowed, and a close that follows changes nothing because done is set.
  void settle(guint32 which, const std::string& what) {
    if (!have_id) {
      early.emplace_back(which, what);
      return;
    }
    if (which != id || done) return;
    done = true;
    answer = what == "allow"  ? ConsentAnswer::Allowed
             : what == "deny" ? ConsentAnswer::Denied
                              : ConsentAnswer::NoAnswer;
    g_main_loop_quit(loop);
  }
};

// The subscription names no member, so each signal of the interface arrives here; name and types
// are checked before unpacking.
void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
               gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* key = nullptr;
    g_variant_get(params, "(u&s)", &id, &key);
    wait->settle(id, text_or_empty(key));
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    wait->settle(id, "");
  }
}

// Whether the notification service shows actions (the question's buttons).
Result<bool> offers_buttons(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kService, kObject, kInterface, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyCallLimitMs, nullptr, &error);
  if (!reply) return fail("Could not ask for notification access: {}", take_error_message(error));
  bool actions = false;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &cap))
    if (g_strcmp0(cap, "actions") == 0) actions = true;
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return actions;
}

// answer keeps its initial NoAnswer; done makes settle() ignore a press that comes later.
gboolean on_timeout(gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  wait->done = true;
  g_main_loop_quit(wait->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<ConsentAnswer> NotificationConsentPrompt::ask(const std::string& title, const std::string& text,
                                                     const std::string& allow_label, const std::string& deny_label,
                                                     std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_new();
  // GDBus delivers signals to the context that is thread-default at subscription, so this comes
  // before the subscribe call; otherwise the loop below would not see them.
  g_main_context_push_thread_default(context);
  PromptWait wait;
  wait.loop = g_main_loop_new(context, FALSE);
  // Failures are stored here rather than returned early, so that the clean-up at the end runs on
  // each path.
  Result<ConsentAnswer> outcome = ConsentAnswer::NoAnswer;
  auto opened = open_session_connection();
  if (!opened) {
    outcome = opened.error();
  } else {
    GDBusConnection* bus = *opened;
    if (auto buttons = offers_buttons(bus); !buttons) {
      outcome = buttons.error();
    } else if (!*buttons) {
      outcome = fail("Could not ask for notification access: this desktop's notifications cannot show buttons");
    } else {
      // Subscribed before Notify is sent, so that a quick press is not missed.
      const guint sub = g_dbus_connection_signal_subscribe(bus, kService, kInterface, nullptr, kObject, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, on_action, &wait, nullptr);
      GVariantBuilder actions;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      // The service expects key and label in turn: allow, its label, deny, its label. The test
      // compares addresses, not texts.
      for (const std::string* s : {&allow_label, &deny_label}) {
        g_variant_builder_add(&actions, "s", s == &allow_label ? "allow" : "deny");
        g_variant_builder_add(&actions, "s", s->c_str());
      }
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
      GError* error = nullptr;
      // The last 0 asks for a notification that does not expire by itself; the timer below keeps
      // the limit. The call consumes both builders.
      GVariant* reply =
          g_dbus_connection_call_sync(bus, kService, kObject, kInterface, "Notify",
                                      g_variant_new("(susssasa{sv}i)", "Zemora", 0u, "dialog-question", title.c_str(),
                                                    text.c_str(), &actions, &hints, 0),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyCallLimitMs, nullptr, &error);
      if (!reply) {
        outcome = fail("Could not ask for notification access: {}", take_error_message(error));
      } else {
        g_variant_get(reply, "(u)", &wait.id);
        g_variant_unref(reply);
        wait.have_id = true;
        // have_id must be set first, or settle() would put the signals back into early.
        for (const auto& [which, what] : std::exchange(wait.early, {})) wait.settle(which, what);
        // A quit before the loop runs has no effect, so an answer found in early must skip the
        // loop.
        if (!wait.done) {
          GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<long long>(limit.count(), 1)));
          g_source_set_callback(timer, on_timeout, &wait, nullptr);
          g_source_attach(timer, context);
          g_main_loop_run(wait.loop);
          // The callback holds a pointer to wait on this stack, and after an answer the timer is
          // still attached.
          g_source_destroy(timer);
          g_source_unref(timer);
        }
        outcome = wait.answer;
        if (wait.answer == ConsentAnswer::NoAnswer) {
          // Unanswered in time: take the question away again.
          GVariant* closed = g_dbus_connection_call_sync(bus, kService, kObject, kInterface, "CloseNotification",
                                                         g_variant_new("(u)", wait.id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                         kNotifyCallLimitMs, nullptr, nullptr);
          // A failure is ignored: after a close by the user the question is already gone.
          if (closed) g_variant_unref(closed);
        }
      }
      g_dbus_connection_signal_unsubscribe(bus, sub);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(wait.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

}  // namespace zem::platform::gdbus
