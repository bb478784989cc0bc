/*
 * Reports the pointer's position, and with XInput 2 raw motion it queries the server only after
 * something moved. open() makes the display connection, selects raw motion on the root window and
 * hands the connection to the watch, which closes it. poll() drains queued events, sleeps on the
 * connection and an eventfd if none was motion, then queries the position once. wake() writes to
 * the eventfd to end that sleep early.
 */
#include "platform/x11_windows/x11_pointer_watch.hpp"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace zem::platform::x11 {

namespace {

class X11PointerWatch final : public PointerWatch {
 public:
  X11PointerWatch(Display* display, int xi_opcode, bool raw_motion)
      : display_(display), xi_opcode_(xi_opcode), raw_motion_(raw_motion), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~X11PointerWatch() override {
    XCloseDisplay(display_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // The eventfd counter adds up writes and one read clears it, so three wakes before a sleep end
  // one sleep, not three. A woken poll that finds no motion returns an empty optional.
  void wake() override {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }

  Result<std::optional<PointerPosition>> poll(std::chrono::milliseconds wait) override {
    // The first call skips the wait so the caller gets a starting position. Draining comes before
    // sleeping because events already in Xlib's queue no longer make the socket readable.
    bool moved = first_ || !raw_motion_ || drain();
    first_ = false;
    if (!moved && wait.count() > 0) {
      // Asleep in the kernel until the server sends motion or someone
      // wakes the watch: a resting pointer costs no wake-ups at all.
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, wake_fd_ >= 0 ? 2 : 1, static_cast<int>(wait.count())) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof n);
      }
      moved = drain();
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
  // Whether raw motion arrived. XPending reads what is on the socket; it
  // sends nothing to the server.
  bool drain() {
    bool moved = false;
    while (raw_motion_ && XPending(display_) > 0) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode_ &&
          ev.xcookie.evtype == XI_RawMotion)
        moved = true;
    }
    return moved;
  }

  Display* display_;
  int xi_opcode_;
  bool raw_motion_;
  int wake_fd_;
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
    // The selection sits in Xlib's output buffer until it is flushed; sending it now starts the
    // reports before the first poll.
    XFlush(display);
  }
  // Without XInput 2 the watch asks the server on every call instead.
  return std::unique_ptr<PointerWatch>(std::make_unique<X11PointerWatch>(display, opcode, raw));
}

}  // namespace zem::platform::x11
