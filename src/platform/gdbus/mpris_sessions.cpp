/*
 * Lists the media players on the session bus with what they are playing, and passes transport
 * commands to them. Queries make blocking calls on the caller's thread, while a watcher thread
 * receives the players' change signals; both use one connection, opened by the first query. The
 * watcher numbers the changes under its mutex, and a listing copies a player's latest number, so
 * callers can order players by recent activity. The destructor stops the loop and joins the thread
 * before it frees what they used.
 */
#include "platform/gdbus/mpris_sessions.hpp"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/gdbus/session_connection.hpp"

namespace zem::platform::gdbus {

namespace {

constexpr char kPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kPath[] = "/org/mpris/MediaPlayer2";
constexpr char kRootInterface[] = "org.mpris.MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
// Per call, not per listing: a listing asks for the names once and then makes up to three calls
// for each player, one after another.
constexpr int kMprisCallLimitMs = 2000;

// Owns one reference and drops it at the end of the scope; null is allowed, so a failed lookup can
// be wrapped unchecked. Copying is deleted because two owners would release the same reference
// twice.
struct VariantRef {
  GVariant* v = nullptr;
  explicit VariantRef(GVariant* value) : v(value) {}
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
};

// The type is tested first because GLib's string getter demands a string-like variant. A missing
// value or another type reads as empty text.
std::string text_of(GVariant* v) {
  if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
    return g_variant_get_string(v, nullptr);
  return {};
}

// A missing or wrongly typed value counts as false, so a player that does not state a capability
// is shown without it.
bool bool_of(GVariant* v) { return v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v); }

// Players send lengths as x, t, i, u or even d.
std::optional<std::int64_t> int_of(GVariant* v) {
  if (!v) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) {
    const auto u = g_variant_get_uint64(v);
    // Values above the signed range are clamped to INT64_MAX; a plain cast could turn them
    // negative.
    return u > static_cast<guint64>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
    const double d = g_variant_get_double(v);
    // `d != d` holds only for NaN. The bounds lie just inside the 64-bit range, about 9.22e18,
    // because casting a double beyond it is undefined.
    if (d != d || d > 9.2e18 || d < -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Properties.GetAll of one interface, as a{sv}; nullptr when it failed.
GVariant* get_all(GDBusConnection* bus, const std::string& name, const char* interface) {
  // No auto-start, so asking about a player that has just quit does not launch it again.
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", interface), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kMprisCallLimitMs, nullptr, nullptr);
  if (!reply) return nullptr;
  // The child holds its own reference, so the reply can go at once; the caller must release the
  // returned dictionary.
  GVariant* dict = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  return dict;
}

// Returns a new reference for the caller to release. A null dictionary acts like one without the
// key, which lets a failed GetAll pass through.
GVariant* lookup(GVariant* dict, const char* key) {
  return dict ? g_variant_lookup_value(dict, key, nullptr) : nullptr;
}

// Accepts a single string as well as a list; the names "A" and "B" become "A, B".
std::string artists_of(GVariant* v) {
  if (!v) return {};
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(v, nullptr);
  if (!g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) return {};
  std::string out;
  gsize n = 0;
  // Only the array is allocated; the strings still belong to `v`. Hence the copying into `out` and
  // the plain g_free.
  const gchar** names = g_variant_get_strv(v, &n);
  for (gsize i = 0; i < n; ++i) {
    if (!out.empty()) out += ", ";
    out += names[i];
  }
  g_free(names);
  return out;
}

}  // namespace

// The watcher: its own thread and main context, on which the signal
// subscriptions deliver.
struct MprisSessions::Watcher {
  // Guards the fields that both the watcher thread and the queries touch: the connection, the
  // error text, `ready` and the change numbers.
  std::mutex mu;
  std::condition_variable ready_cv;
  // Says that the attempt to connect is over, not that it succeeded; after a failure `bus` is
  // still null and `open_error` holds the reason.
  bool ready = false;
  GDBusConnection* bus = nullptr;  // owned; shared with the query threads
  std::string open_error;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Keyed by unique name, such as ":1.42", because that is the sender a signal carries.
  std::map<std::string, std::uint64_t> changed;  // unique name -> order
  std::uint64_t counter = 0;
  std::thread thread;

  static void on_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    std::lock_guard lock(w->mu);
    // A later change overwrites the earlier number, so the highest number belongs to the player
    // that changed last.
    if (sender) w->changed[sender] = ++w->counter;
  }

  void run() {
    // Must come before the subscription: GDBus delivers signals on the context that was the
    // thread's default when subscribing.
    g_main_context_push_thread_default(context);
    auto opened = open_session_connection();
    {
      std::lock_guard lock(mu);
      if (opened) {
        bus = *opened;
      } else {
        open_error = opened.error().message;
      }
    }
    if (opened) {
      // The null sender matches every program, so players that start later are covered without a
      // new subscription.
      g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath,
                                         kPlayerInterface, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
    }
    {
      std::lock_guard lock(mu);
      // Set only after subscribing, so the first query does not go ahead before the watcher is
      // listening.
      ready = true;
    }
    ready_cv.notify_all();
    // Without a connection the thread simply ends. It stays joinable, so later queries get the
    // same error instead of a second attempt.
    if (opened) g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }
};

// Starts nothing; the thread and the connection wait for the first query.
MprisSessions::MprisSessions() : watcher_(std::make_shared<Watcher>()) {}

MprisSessions::~MprisSessions() {
  auto& w = *watcher_;
  // No query ever ran, so there is no loop, context or connection to free.
  if (!w.thread.joinable()) return;
  // Quit from inside the loop: a quit before the loop started running
  // would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      w.loop, nullptr);
  g_source_attach(quit, w.context);
  // The context keeps its own reference to the attached source.
  g_source_unref(quit);
  // The thread uses the loop, the context and the connection until it ends, so they are released
  // only after the join.
  w.thread.join();
  if (w.bus) g_object_unref(w.bus);
  g_main_loop_unref(w.loop);
  g_main_context_unref(w.context);
}

namespace {

Result<GDBusConnection*> watcher_bus(MprisSessions::Watcher& w) {
  // The lock is held while the thread is created, so two first queries at once start only one. The
  // new thread can take the mutex once the wait below lets go of it.
  std::unique_lock lock(w.mu);
  if (!w.thread.joinable()) {
    w.context = g_main_context_new();
    w.loop = g_main_loop_new(w.context, FALSE);
    w.thread = std::thread([&w] { w.run(); });
  }
  w.ready_cv.wait(lock, [&] { return w.ready; });
  if (!w.bus) return fail(w.open_error);
  // Borrowed: the watcher keeps the reference, and callers must not release it.
  return w.bus;
}

}  // namespace

Result<std::vector<MediaPlayer>> MprisSessions::players() {
  GDBusConnection* bus = ZEM_TRY(watcher_bus(*watcher_));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, kMprisCallLimitMs, nullptr, &error);
  if (!reply) return fail("Could not list the media players: {}", take_error_message(error));
  std::vector<std::string> names;
  {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" yields pointers into the reply, so the matching names are copied before it is released.
    while (g_variant_iter_next(iter, "&s", &name))
      if (g_str_has_prefix(name, kPrefix)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
  }

  std::vector<MediaPlayer> out;
  for (const auto& name : names) {
    VariantRef player(get_all(bus, name, kPlayerInterface));
    if (!player.v) continue;  // gone, or not answering: not a session we can show
    MediaPlayer p;
    p.bus_name = name;
    // May be null when this second call fails; the player is still listed, named after its bus
    // name.
    VariantRef root(get_all(bus, name, kRootInterface));
    {
      VariantRef entry(lookup(root.v, "DesktopEntry"));
      VariantRef identity(lookup(root.v, "Identity"));
      p.app_id = text_of(entry.v);
      if (p.app_id.empty()) p.app_id = text_of(identity.v);
      // sizeof counts the closing NUL, hence the minus one: "org.mpris.MediaPlayer2.vlc" leaves
      // "vlc".
      if (p.app_id.empty()) p.app_id = name.substr(sizeof(kPrefix) - 1);
    }
    {
      VariantRef v(lookup(player.v, "PlaybackStatus"));
      p.playback_status = text_of(v.v);
    }
    {
      VariantRef metadata(lookup(player.v, "Metadata"));
      // Dictionary lookups need a dictionary type; for anything else the track fields keep their
      // defaults.
      if (metadata.v && g_variant_is_of_type(metadata.v, G_VARIANT_TYPE_VARDICT)) {
        VariantRef title(lookup(metadata.v, "xesam:title"));
        VariantRef artist(lookup(metadata.v, "xesam:artist"));
        VariantRef art(lookup(metadata.v, "mpris:artUrl"));
        VariantRef length(lookup(metadata.v, "mpris:length"));
        p.title = text_of(title.v);
        p.artist = artists_of(artist.v);
        p.art_url = text_of(art.v);
        p.length_us = int_of(length.v);
      }
    }
    {
      VariantRef v(lookup(player.v, "Position"));
      p.position_us = int_of(v.v);
    }
    auto flag = [&](const char* key) {
      VariantRef v(lookup(player.v, key));
      return bool_of(v.v);
    };
    p.can_control = flag("CanControl");
    p.can_play = flag("CanPlay");
    p.can_pause = flag("CanPause");
    p.can_go_next = flag("CanGoNext");
    p.can_go_previous = flag("CanGoPrevious");
    // The change order is kept by unique name.
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kMprisCallLimitMs, nullptr,
                                                  nullptr);
    // The player may have left the bus since it was listed; its change number then keeps its
    // default.
    if (owner) {
      const gchar* unique = nullptr;
      g_variant_get(owner, "(&s)", &unique);
      // Taken only after the bus call, so a slow answer does not hold up the signal handler.
      // `unique` points into `owner`, which is therefore released after the lookup.
      std::lock_guard lock(watcher_->mu);
      if (auto it = watcher_->changed.find(unique); it != watcher_->changed.end()) p.changed = it->second;
      g_variant_unref(owner);
    }
    out.push_back(std::move(p));
  }
  return out;
}

Status MprisSessions::transport(const std::string& bus_name, const std::string& method) {
  GDBusConnection* bus = ZEM_TRY(watcher_bus(*watcher_));
  GError* error = nullptr;
  // `method` is passed on unchanged and without arguments. A reply of any type counts as success:
  // the player answered, and a new playback state shows only in a later listing.
  GVariant* reply = g_dbus_connection_call_sync(bus, bus_name.c_str(), kPath, kPlayerInterface, method.c_str(), nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kMprisCallLimitMs, nullptr, &error);
  if (!reply) return fail("The media app did not take the control: {}", take_error_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace zem::platform::gdbus
