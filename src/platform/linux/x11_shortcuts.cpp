/*
 * Grabs key combinations from the X server for the whole desktop and reports their presses and
 * releases to one handler. register_shortcut grabs the key on the root window and records it in
 * grabs_; GDK passes incoming X events to filter, which looks them up there by key code and
 * modifiers. On a display other than X11 the constructor leaves xdisplay_ null, and each
 * registration then fails with an error.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type Status; ours is zem::Status.
#undef Status

#include <vector>

#include "platform/linux/desktop_services.hpp"

namespace zem::platform::linux_host {

namespace {

// X matches the modifiers of a grab exactly, so a plain grab would not fire while Caps Lock or Num
// Lock (commonly Mod2) is on. Each combination is therefore grabbed in all four variants.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11Shortcuts final : public platform::GlobalShortcutService {
 public:
  explicit X11Shortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    xdisplay_ = GDK_DISPLAY_XDISPLAY(display);
    root_ = gdk_get_default_root_window();
    gdk_window_add_filter(root_, &X11Shortcuts::filter, this);
    gdk_window_set_events(root_, GdkEventMask(gdk_window_get_events(root_) | GDK_KEY_PRESS_MASK |
                                              GDK_KEY_RELEASE_MASK));
  }

  Status register_shortcut(const platform::Shortcut& s) override {
    if (!xdisplay_) return fail("global shortcuts need an X11 display");
    KeySym sym = s.key == platform::ShortcutKey::H ? XK_h : XK_m;
    KeyCode code = XKeysymToKeycode(xdisplay_, sym);
    if (code == 0) return fail("the key has no key code on this keyboard");
    unsigned mods = (s.ctrl ? ControlMask : 0) | (s.shift ? ShiftMask : 0) | (s.alt ? Mod1Mask : 0) |
                    (s.super ? Mod4Mask : 0);
    Window root = GDK_WINDOW_XID(root_);
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : kLockVariants)
      XGrabKey(xdisplay_, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
    // Grab requests are buffered and their errors arrive later; this round trip brings them in
    // before the trap is popped.
    XSync(xdisplay_, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
      // Some variants may have been granted, so all are released: a shortcut is held with all four
      // or not recorded.
      for (unsigned lock : kLockVariants) XUngrabKey(xdisplay_, code, mods | lock, root);
      return fail("another program holds the combination");
    }
    grabs_.push_back({code, mods, s});
    return {};
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned mods;
    platform::Shortcut shortcut;
  };

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    // Drops the lock bits again: Ctrl+Shift with Num Lock on has state 0x15, which masks to 0x05,
    // the value stored in mods.
    const unsigned relevant = ev->xkey.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
    for (const auto& g : self->grabs_) {
      if (g.code != ev->xkey.keycode || g.mods != relevant) continue;
      // An auto-repeated press arrives as release+press with the same time.
      if (ev->type == KeyRelease && XPending(self->xdisplay_)) {
        XEvent next;
        XPeekEvent(self->xdisplay_, &next);
        if (next.type == KeyPress && next.xkey.time == ev->xkey.time &&
            next.xkey.keycode == ev->xkey.keycode)
          return GDK_FILTER_REMOVE;
      }
      self->handler_(g.shortcut, ev->type == KeyPress ? platform::ShortcutState::Pressed
                                                      : platform::ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  ShortcutHandler handler_;
  Display* xdisplay_ = nullptr;
  GdkWindow* root_ = nullptr;
  std::vector<Grab> grabs_;
};

}  // namespace

std::shared_ptr<platform::GlobalShortcutService> make_x11_shortcuts(ShortcutHandler handler) {
  return std::make_shared<X11Shortcuts>(std::move(handler));
}

}  // namespace zem::platform::linux_host
