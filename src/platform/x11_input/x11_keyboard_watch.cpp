/*
 * Watches the keyboard of the whole desktop in two ways. X11KeyboardWatch::run() opens a
 * connection, selects raw key events, calls listening() and then stays in its loop, turning each
 * raw press or release into a KeyReport on the calling thread until stop() writes to a pipe it
 * also waits on. X11KeyboardState::read() answers a single question instead: which of Ctrl, Shift
 * and Escape are down at this moment. The two share no state, and only the second keeps its
 * connection between calls.
 */
#include "platform/x11_input/x11_keyboard_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

// Xlib names its return code type Status, as the program names its own.
#undef Status

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zem::platform::x11 {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::string display_name() {
  const char* v = std::getenv("DISPLAY");
  return v ? v : "(unset)";
}

// The slave devices through which XTest injects (the server makes one
// keyboard and one pointer of them per master).
std::set<int> synthetic_devices(Display* dpy) {
  std::set<int> ids;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, XIAllDevices, &n);
  for (int i = 0; i < n; ++i)
    if (info[i].name && std::strstr(info[i].name, "XTEST")) ids.insert(info[i].deviceid);
  if (info) XIFreeDeviceInfo(info);
  return ids;
}

}  // namespace

X11KeyboardWatch::X11KeyboardWatch() {
  // Non-blocking, so that stop() cannot hang on a full pipe. If the pipe cannot be made, both ends
  // stay at -1 and the other methods pass over them.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

X11KeyboardWatch::~X11KeyboardWatch() {
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void X11KeyboardWatch::stop() {
  // The result is dropped on purpose: a full pipe already wakes the reader. Nothing reads the byte
  // back, so a stop() that comes before run() starts waiting still ends it.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

zem::Status X11KeyboardWatch::run(const std::function<void()>& listening,
                             const std::function<void(const KeyReport&)>& report) {
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return fail("cannot open the X display {}", display_name());
  int opcode = 0, ev = 0, err = 0;
  if (!XQueryExtension(dpy.get(), "XInputExtension", &opcode, &ev, &err))
    return fail("the X server does not offer the X Input extension");
  int major = 2, minor = 0;
  if (XIQueryVersion(dpy.get(), &major, &minor) != Success)
    return fail("the X server's X Input extension is older than 2.0");

  const std::array<std::pair<KeySym, WatchedKey>, 7> watched = {{
      {XK_Control_L, WatchedKey::LeftCtrl},
      {XK_Control_R, WatchedKey::RightCtrl},
      {XK_Shift_L, WatchedKey::LeftShift},
      {XK_Shift_R, WatchedKey::RightShift},
      {XK_Escape, WatchedKey::Escape},
      {XK_h, WatchedKey::H},
      {XK_m, WatchedKey::M},
  }};
  // Indexed by key code, which is at most 255. If the h key has code 43, by_code[43] becomes H. A
  // symbol missing from the layout gives code 0 and is left out.
  std::array<WatchedKey, 256> by_code;
  by_code.fill(WatchedKey::Other);
  for (const auto& [sym, key] : watched)
    if (KeyCode code = XKeysymToKeycode(dpy.get(), sym)) by_code[code] = key;

  // Raw events come to the root window only and leave the keys where they
  // go; device changes (a keyboard plugged in) can only be asked of all
  // devices at once.
  unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_bits, XI_RawKeyPress);
  XISetMask(raw_bits, XI_RawKeyRelease);
  unsigned char hierarchy_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(hierarchy_bits, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(raw_bits), raw_bits},
                          {XIAllDevices, sizeof(hierarchy_bits), hierarchy_bits}};
  if (XISelectEvents(dpy.get(), DefaultRootWindow(dpy.get()), masks, 2) != Success)
    return fail("cannot listen to raw key events");
  // Waits until the server has handled the selection, so that keys pressed after listening() are
  // reported. The devices are read after it, so that one added in between still raises a hierarchy
  // event.
  XSync(dpy.get(), False);
  std::set<int> synthetic = synthetic_devices(dpy.get());
  listening();

  const int xfd = ConnectionNumber(dpy.get());
  for (;;) {
    // Xlib may already have read events into its own queue, where poll() would not see them, so
    // the queue must be empty before waiting on the socket.
    if (!XPending(dpy.get())) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return fail("cannot wait for key events");
      if (fds[1].revents & POLLIN) return {};
      continue;
    }
    XEvent event;
    XNextEvent(dpy.get(), &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
    if (!XGetEventData(dpy.get(), cookie)) continue;
    if (cookie->evtype == XI_HierarchyChanged) {
      // Device ids change as devices come and go, so the set is built anew.
      synthetic = synthetic_devices(dpy.get());
    } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      KeyReport r;
      r.down = cookie->evtype == XI_RawKeyPress;
      r.key = raw->detail >= 0 && raw->detail < 256 ? by_code[raw->detail] : WatchedKey::Other;
      // The set holds slave devices, so the source is looked up and not the master in deviceid.
      r.synthetic = synthetic.count(raw->sourceid) > 0;
      report(r);
    }
    // Each event whose data was fetched has to be released here, so a new branch above must not
    // leave the loop body early.
    XFreeEventData(dpy.get(), cookie);
  }
}

struct X11KeyboardState::Impl {
  DisplayPtr dpy;
  std::vector<KeyCode> ctrl, shift, escape;
};

X11KeyboardState::X11KeyboardState() : impl_(std::make_unique<Impl>()) {}
X11KeyboardState::~X11KeyboardState() = default;

Result<HeldModifiers> X11KeyboardState::read() {
  std::lock_guard lock(mu_);
  // Opened at the first read and kept. A failed open leaves dpy null, so the next read tries
  // again.
  if (!impl_->dpy) {
    impl_->dpy.reset(XOpenDisplay(nullptr));
    if (!impl_->dpy) return fail("cannot open the X display {}", display_name());
    auto codes = [&](std::initializer_list<KeySym> syms) {
      std::vector<KeyCode> out;
      for (KeySym s : syms)
        if (KeyCode c = XKeysymToKeycode(impl_->dpy.get(), s)) out.push_back(c);
      return out;
    };
    impl_->ctrl = codes({XK_Control_L, XK_Control_R});
    impl_->shift = codes({XK_Shift_L, XK_Shift_R});
    impl_->escape = codes({XK_Escape});
  }
  // One bit for each of 256 key codes: code 37 is bit 5 of byte 4, tested with mask 0x20.
  char keys[32] = {};
  XQueryKeymap(impl_->dpy.get(), keys);
  auto any = [&](const std::vector<KeyCode>& codes) {
    for (KeyCode c : codes)
      if (keys[c / 8] & (1 << (c % 8))) return true;
    return false;
  };
  return HeldModifiers{any(impl_->ctrl), any(impl_->shift), any(impl_->escape)};
}

}  // namespace zem::platform::x11
