/*
 * Lists and controls the desktop's windows by talking to the window manager over xcb. Reads fetch
 * properties from the root window and from each client window, and describe() gathers them into a
 * DesktopWindow. Changes go out through send() as client messages to the root window, which the
 * window manager is free to act on or ignore. Every public operation takes lock_ and gets the
 * shared Connection from connection(), which opens it at first use and again after it breaks.
 */
#include "platform/x11_windows/x11_desktop_windows.hpp"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace zem::platform::x11 {

namespace {

// Each value indexes both kAtomNames and Connection::atoms, so the order here must match the names
// below: kWmPid is 5 and the sixth name is _NET_WM_PID. A value added without its name would leave
// a null pointer there, which strlen() in connection() cannot take. kAtomCount stays last.
enum Atom : std::size_t {
  kClientList,
  kActiveWindow,
  kCurrentDesktop,
  kWmName,
  kUtf8String,
  kWmPid,
  kWmDesktop,
  kWmState,
  kStateSkipTaskbar,
  kStateHidden,
  kStateMaxVert,
  kStateMaxHorz,
  kWindowType,
  kTypeDialog,
  kTypeUtility,
  kTypeToolbar,
  kTypeMenu,
  kTypeSplash,
  kTypeDock,
  kTypeDesktop,
  kTypeNotification,
  kCloseWindow,
  kChangeState,
  kClientListStacking,
  kWorkArea,
  kMoveResize,
  kShowingDesktop,
  kAtomCount
};

constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST",          "_NET_ACTIVE_WINDOW",         "_NET_CURRENT_DESKTOP",
    "_NET_WM_NAME",              "UTF8_STRING",                "_NET_WM_PID",
    "_NET_WM_DESKTOP",           "_NET_WM_STATE",              "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_HIDDEN",      "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_WINDOW_TYPE",       "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK",  "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_CLOSE_WINDOW",         "WM_CHANGE_STATE",            "_NET_CLIENT_LIST_STACKING",
    "_NET_WORKAREA",             "_NET_MOVERESIZE_WINDOW",     "_NET_SHOWING_DESKTOP"};

// Owns one reply and frees it at the end of its scope. Connection::get() overwrites the pointer
// without freeing it, so each fetch needs a fresh Reply.
struct Reply {
  xcb_get_property_reply_t* r = nullptr;
  ~Reply() { std::free(r); }
  // A null reply means the request failed, for instance because the window is gone. Type NONE
  // means the window exists but does not have the property.
  bool ok() const { return r && r->type != XCB_NONE; }
  int length() const { return r ? xcb_get_property_value_length(r) : 0; }
  const void* data() const { return xcb_get_property_value(r); }
};

}  // namespace

// Has no lock of its own: its methods are called with lock_ held.
struct X11DesktopWindows::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::array<xcb_atom_t, kAtomCount> atoms{};

  // xcb wants even a connection that failed to open to be disconnected, so this also cleans up
  // when connection() gives up early.
  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  // The limit counts units of 4 bytes, so the default of 65536 reads at most 262144 bytes and a
  // longer value is cut off there.
  void get(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, Reply& out, std::uint32_t longs = 1u << 16) {
    auto cookie = xcb_get_property(c, 0, w, property, type, 0, longs);
    out.r = xcb_get_property_reply(c, cookie, nullptr);
  }

  // Gives an empty list for a missing property, a format other than 32 and a vanished window
  // alike. A caller that must tell these apart has to look at the reply itself, as list() does.
  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    Reply r;
    get(w, property, type, r);
    std::vector<std::uint32_t> out;
    if (!r.ok() || r.r->format != 32) return out;
    out.resize(static_cast<std::size_t>(r.length()));
    if (!out.empty()) std::memcpy(out.data(), r.data(), out.size() * 4);
    return out;
  }

  // The length comes from the reply, so nul bytes inside the value are kept, which the WM_CLASS
  // split in describe() relies on. A property that is present but empty gives an empty string, not
  // nullopt.
  std::optional<std::string> text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    Reply r;
    get(w, property, type, r);
    if (!r.ok() || r.r->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(r.data()), static_cast<std::size_t>(r.length()));
  }

  bool exists(xcb_window_t w) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    std::free(attrs);
    return attrs != nullptr;
  }

  // The event names w as its subject but is delivered to the root window, where the window manager
  // listens. Success means that the server accepted the event, not that the window manager did
  // what was asked.
  Status send(xcb_window_t w, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    // As the event goes to the root window, the server would not complain about a dead w, so this
    // has to be asked separately.
    if (w != root && !exists(w)) return fail("window 0x{:x} no longer exists", w);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = type;
    for (std::size_t i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
    // The checked form lets xcb_request_check() wait for the server's verdict, at the cost of a
    // round trip for each message.
    auto cookie = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&ev));
    if (auto* err = xcb_request_check(c, cookie)) {
      std::free(err);
      return fail("the window manager did not take the request for window 0x{:x}", w);
    }
    return {};
  }

  // Only a failed geometry request makes this nullopt. Everything after it is optional, and a
  // property that is missing leaves its field at the default.
  std::optional<DesktopWindow> describe(xcb_window_t w) {
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (!geo) return std::nullopt;  // gone meanwhile
    DesktopWindow d;
    d.id = w;
    d.width = geo->width;
    d.height = geo->height;
    std::free(geo);
    // Geometry gives a position relative to the parent, which is often a frame of the window
    // manager. Translating the window's own corner 0, 0 gives its place on the root window.
    if (auto* tr = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr)) {
      d.x = tr->dst_x;
      d.y = tr->dst_y;
      std::free(tr);
    }
    if (auto name = text(w, atoms[kWmName], atoms[kUtf8String])) d.title = *name;
    else if (auto legacy = text(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)) d.title = *legacy;
    if (auto cls = text(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      // WM_CLASS holds two strings, each ended by a nul. From "term\0Term\0" nul is 4, the
      // instance becomes "term", and the rest "Term\0" is cut at its nul to give "Term". With no
      // nul at all, the whole value is the instance and the class stays unset.
      const std::size_t nul = cls->find('\0');
      d.wm_instance = cls->substr(0, nul);
      if (nul != std::string::npos) {
        std::string rest = cls->substr(nul + 1);
        d.wm_class = rest.substr(0, rest.find('\0'));
      }
    }
    if (auto pid = cardinals(w, atoms[kWmPid], XCB_ATOM_CARDINAL); !pid.empty()) d.pid = pid[0];
    // 0xFFFFFFFF marks a window shown on all desktops and becomes -1; other numbers are kept as
    // they are.
    if (auto desk = cardinals(w, atoms[kWmDesktop], XCB_ATOM_CARDINAL); !desk.empty())
      d.desktop = desk[0] == 0xFFFFFFFFu ? -1 : std::int64_t(desk[0]);
    bool vert = false, horz = false;
    for (std::uint32_t s : cardinals(w, atoms[kWmState], XCB_ATOM_ATOM)) {
      if (s == atoms[kStateSkipTaskbar]) d.skip_taskbar = true;
      if (s == atoms[kStateHidden]) d.minimized = true;
      if (s == atoms[kStateMaxVert]) vert = true;
      if (s == atoms[kStateMaxHorz]) horz = true;
    }
    // A window maximised in one direction only does not count as maximised.
    d.maximized = vert && horz;
    if (!cardinals(w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).empty()) d.transient = true;
    // A window may list several types in order of preference. One match anywhere in the list is
    // enough, here and in the next loop.
    for (std::uint32_t t : cardinals(w, atoms[kWindowType], XCB_ATOM_ATOM))
      for (Atom a : {kTypeDialog, kTypeUtility, kTypeToolbar, kTypeMenu, kTypeSplash})
        if (t == atoms[a]) d.transient = true;
    for (std::uint32_t t : cardinals(w, atoms[kWindowType], XCB_ATOM_ATOM))
      for (Atom a : {kTypeDock, kTypeDesktop, kTypeNotification})
        if (t == atoms[a]) d.skip_taskbar = true;
    return d;
  }
};

X11DesktopWindows::X11DesktopWindows() = default;
X11DesktopWindows::~X11DesktopWindows() = default;

// Call with lock_ held. The pointer belongs to conn_ and is good only until a later call finds the
// connection broken and replaces it. Atoms are looked up again then, since a new server may number
// them differently.
Result<X11DesktopWindows::Connection*> X11DesktopWindows::connection() {
  if (conn_ && !xcb_connection_has_error(conn_->c)) return conn_.get();
  conn_.reset();
  auto conn = std::make_unique<Connection>();
  int screen_number = 0;
  conn->c = xcb_connect(nullptr, &screen_number);
  if (!conn->c || xcb_connection_has_error(conn->c)) return fail("cannot open the X display");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  // Steps to the screen the display name asks for: for ":0.1" screen_number is 1, so the iterator
  // moves once.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return fail("the X display has no screen {}", screen_number);
  conn->root = it.data->root;
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  // All requests are sent before the first answer is read, so the lookups cost about one round
  // trip instead of one each.
  for (std::size_t i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(conn->c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    auto* reply = xcb_intern_atom_reply(conn->c, cookies[i], nullptr);
    if (!reply) return fail("the X display did not answer");
    conn->atoms[i] = reply->atom;
    std::free(reply);
  }
  // Stored only once complete, so a failure above never leaves a half-built connection behind.
  conn_ = std::move(conn);
  return conn_.get();
}

Result<std::vector<DesktopWindow>> X11DesktopWindows::list() {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  Reply r;
  // Fetched once just to tell a window manager that keeps no list, which is an error, from one
  // whose list is empty.
  c->get(c->root, c->atoms[kClientList], XCB_ATOM_WINDOW, r);
  if (!r.ok()) return fail("the window manager does not list its windows (no _NET_CLIENT_LIST)");
  std::vector<DesktopWindow> out;
  auto ids = c->cardinals(c->root, c->atoms[kClientList], XCB_ATOM_WINDOW);
  // A window that closes after the list was read is left out.
  for (std::uint32_t id : ids)
    if (auto d = c->describe(id)) out.push_back(std::move(*d));
  return out;
}

Result<std::vector<DesktopWindow>> X11DesktopWindows::list_stacked() {
  {
    // The inner scope releases lock_ before the fallback below, which can therefore use methods
    // that take the lock themselves, such as list().
    std::lock_guard guard(lock_);
    auto* c = ZEM_TRY(connection());
    // The window manager keeps this one bottom to top.
    auto ids = c->cardinals(c->root, c->atoms[kClientListStacking], XCB_ATOM_WINDOW);
    if (!ids.empty()) {
      std::vector<DesktopWindow> out;
      // Walked backwards, so the topmost window comes first in the result.
      for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        if (auto d = c->describe(*it)) out.push_back(std::move(*d));
      return out;
    }
  }
  // Without a stacking list, the newest mapped window counts as the top.
  return DesktopWindows::list_stacked();
}

Result<std::optional<DesktopWindow>> X11DesktopWindows::active() {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  auto ids = c->cardinals(c->root, c->atoms[kActiveWindow], XCB_ATOM_WINDOW);
  // Window 0 means that nothing is active. That is an empty result and not an error, as is an
  // active window that vanishes before it is described.
  if (ids.empty() || ids[0] == 0) return std::optional<DesktopWindow>();
  return c->describe(ids[0]);
}

Result<std::int64_t> X11DesktopWindows::current_desktop() {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  auto v = c->cardinals(c->root, c->atoms[kCurrentDesktop], XCB_ATOM_CARDINAL);
  if (v.empty()) return fail("the window manager does not say which desktop is shown");
  return std::int64_t(v[0]);
}

Status X11DesktopWindows::activate(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  // Source 2: a pager acting for the user, which window managers let
  // through their focus-stealing prevention.
  return c->send(static_cast<xcb_window_t>(id), c->atoms[kActiveWindow], {2, XCB_CURRENT_TIME, 0, 0, 0});
}

Status X11DesktopWindows::close(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  // The time comes first and the source second in this message, the other way round from
  // activate().
  return c->send(static_cast<xcb_window_t>(id), c->atoms[kCloseWindow], {XCB_CURRENT_TIME, 2, 0, 0, 0});
}

Status X11DesktopWindows::minimize(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  // 3 is the iconic state of the older ICCCM convention, whose message carries nothing but the
  // state. restore() is the way back.
  constexpr std::uint32_t kIconicState = 3;
  return c->send(static_cast<xcb_window_t>(id), c->atoms[kChangeState], {kIconicState, 0, 0, 0, 0});
}

Status X11DesktopWindows::maximize(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  constexpr std::uint32_t kAdd = 1;
  // One message can change two states, so both directions are set together. The 2 after them names
  // a pager as the source.
  return c->send(static_cast<xcb_window_t>(id), c->atoms[kWmState],
                 {kAdd, c->atoms[kStateMaxVert], c->atoms[kStateMaxHorz], 2, 0});
}

Status X11DesktopWindows::restore(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  constexpr std::uint32_t kRemove = 0;
  const auto w = static_cast<xcb_window_t>(id);
  // Clearing the maximised states comes first and does not bring a minimised window back, which is
  // why the activation follows.
  ZEM_CHECK(c->send(w, c->atoms[kWmState], {kRemove, c->atoms[kStateMaxVert], c->atoms[kStateMaxHorz], 2, 0}));
  // Activating a minimised window maps it again.
  return c->send(w, c->atoms[kActiveWindow], {2, XCB_CURRENT_TIME, 0, 0, 0});
}

Status X11DesktopWindows::snap(std::uint64_t id, Side side) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  const auto w = static_cast<xcb_window_t>(id);
  // The work area of the shown desktop: x, y, width, height per desktop.
  auto area = c->cardinals(c->root, c->atoms[kWorkArea], XCB_ATOM_CARDINAL);
  auto desk = c->cardinals(c->root, c->atoms[kCurrentDesktop], XCB_ATOM_CARDINAL);
  // Four numbers a desktop: desktop 2 starts at 8 and uses entries 8 to 11. If the list is too
  // short for that, the first desktop's area is used.
  std::size_t at = desk.empty() ? 0 : desk[0] * 4u;
  if (area.size() < at + 4) at = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  if (area.size() >= at + 4) {
    x = area[at], y = area[at + 1], width = area[at + 2], height = area[at + 3];
  } else {
    // With no work area published, the full pixel size of the screen stands in, which also covers
    // any panels. x and y stay 0.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c->c));
    for (; it.rem; xcb_screen_next(&it))
      if (it.data->root == c->root) {
        width = it.data->width_in_pixels;
        height = it.data->height_in_pixels;
        break;
      }
  }
  // A width under 2 would leave the left half with no width at all.
  if (width < 2 || height == 0) return fail("the window manager does not say how large the screen is");
  constexpr std::uint32_t kRemove = 0;
  // Done before the move, so that the new size is asked of a window that is no longer meant to be
  // maximised.
  ZEM_CHECK(c->send(w, c->atoms[kWmState], {kRemove, c->atoms[kStateMaxVert], c->atoms[kStateMaxHorz], 2, 0}));
  // Rounds down, and the right side takes the remainder: a width of 1367 gives 683 on the left and
  // 684 on the right, starting at x + 683, so no column is lost.
  const std::uint32_t half = width / 2;
  // Gravity from the window (0), x, y, width and height given, from a pager.
  constexpr std::uint32_t kFlags = 0u | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (2u << 12);
  return c->send(w, c->atoms[kMoveResize],
                 {kFlags, side == Side::kLeft ? x : x + half, y, side == Side::kLeft ? half : width - half, height});
}

Result<bool> X11DesktopWindows::showing_desktop() {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  auto v = c->cardinals(c->root, c->atoms[kShowingDesktop], XCB_ATOM_CARDINAL);
  // A window manager that does not publish this property counts as not showing the desktop, where
  // current_desktop() would fail.
  return !v.empty() && v[0] != 0;
}

Status X11DesktopWindows::set_showing_desktop(bool show) {
  std::lock_guard guard(lock_);
  auto* c = ZEM_TRY(connection());
  // The root window is the subject here, so send() skips its check that the window exists. The
  // window manager may refuse, so showing_desktop() tells what really happened.
  return c->send(c->root, c->atoms[kShowingDesktop], {show ? 1u : 0u, 0, 0, 0, 0});
}

}  // namespace zem::platform::x11
