#include "platform/x11_windows/x11_pointer_watch.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace zem::platform::x11 {

namespace {

class X11PointerWatch final : public PointerWatch {
 public:
  X11PointerWatch(Display* display, int xi_opcode, bool raw_motion)
      : display_(display), xi_opcode_(xi_opcode), raw_motion_(raw_motion) {}
  ~X11PointerWatch() override { XCloseDisplay(display_); }

  Result<std::optional<PointerPosition>> poll() override {
    bool moved = first_ || !raw_motion_;
    first_ = false;
    // XPending reads what already arrived on the socket; it sends nothing.
    while (raw_motion_ && XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode_ &&
          ev.xcookie.evtype == XI_RawMotion)
        moved = true;
    }
    if (!moved) return std::optional<PointerPosition>();
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y,
                       &win_x, &win_y, &mask))
      return fail("the pointer is on another screen");
    return std::optional<PointerPosition>(PointerPosition{root_x, root_y});
  }

 private:
  Display* display_;
  int xi_opcode_;
  bool raw_motion_;
  bool first_ = true;
};

}  // namespace

Result<std::unique_ptr<PointerWatch>> X11PointerWatchSource::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  bool raw = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
             XIQueryVersion(display, &major, &minor) == Success;
  if (raw) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    raw = XISelectEvents(display, DefaultRootWindow(display), &mask, 1) == Success;
    XFlush(display);
  }
  // Without XInput 2 the watch asks the server on every call instead.
  return std::unique_ptr<PointerWatch>(std::make_unique<X11PointerWatch>(display, opcode, raw));
}

}  // namespace zem::platform::x11
