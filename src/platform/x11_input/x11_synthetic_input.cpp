/*
 * Plays keys, pointer moves and buttons into the X server through XTest. Each public method takes
 * the mutex and, except for restore_keyboard_map(), opens the connection if need be, then queues
 * its events and flushes them. A symbol the layout cannot type gets an unused key code, which
 * stays remapped for all programs until restore_keyboard_map() runs. Presses and releases must
 * come in pairs with the same symbol, since the release relies on what the press recorded.
 */
#include "platform/x11_input/x11_synthetic_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Xlib names its return code type Status, as the program names its own.
#undef Status

#include <vector>

namespace zem::platform::x11 {

// The helpers take no lock of their own, and all but display() and getenv_or() use dpy unchecked,
// so callers hold mu_ and call display() first.
struct X11SyntheticInput::Impl {
  Display* dpy = nullptr;
  std::map<std::uint32_t, KeyCode> lent;  // keysym -> spare code it was given
  std::map<std::uint32_t, bool> shifted;  // character keys pressed with Shift

  // The server keeps a changed key map after the connection closes, so lent codes must be given
  // back before this runs.
  ~Impl() {
    if (dpy) XCloseDisplay(dpy);
  }

  Result<Display*> display() {
    if (dpy) return dpy;
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return fail("cannot open the X display {}", getenv_or("DISPLAY"));
    int ev = 0, err = 0, major = 0, minor = 0;
    // Without XTEST the connection is closed and forgotten, so a later call starts over instead of
    // getting a display it cannot use.
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
      XCloseDisplay(dpy);
      dpy = nullptr;
      return fail("the X server does not offer the XTEST extension");
    }
    return dpy;
  }

  static std::string getenv_or(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
  }

  // A code with no symbol on any level, lent to `sym` until restored.
  Result<KeyCode> lend(std::uint32_t sym) {
    if (auto it = lent.find(sym); it != lent.end()) return it->second;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (!map) return fail("cannot read the keyboard map");
    int spare = 0;
    // Searches from the highest code down for one whose entries are all empty. The map is a flat
    // table with `per` entries a code: with min_code 8 and per 7, entry 1 of code 10 is at 2 * 7 +
    // 1 = 15.
    for (int code = max_code; code >= min_code && !spare; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty &= map[(code - min_code) * per + i] == NoSymbol;
      bool taken = false;
      for (const auto& [s, c] : lent) taken |= c == code;
      if (empty && !taken) spare = code;
    }
    XFree(map);
    if (!spare) return fail("no spare key code to type this character");
    // The symbol goes on both levels, so it types the same whether or not Shift is held.
    KeySym syms[2] = {static_cast<KeySym>(sym), static_cast<KeySym>(sym)};
    XChangeKeyboardMapping(dpy, spare, 2, syms, 1);
    XSync(dpy, False);
    lent[sym] = static_cast<KeyCode>(spare);
    return static_cast<KeyCode>(spare);
  }

  // Lent codes come first, so that a release finds the code its press used. The level of the
  // symbol is not looked at here.
  Result<KeyCode> code_for(std::uint32_t sym) {
    if (auto it = lent.find(sym); it != lent.end()) return it->second;
    KeyCode code = XKeysymToKeycode(dpy, static_cast<KeySym>(sym));
    if (code) return code;
    return lend(sym);
  }

  // Only queues the event; the caller flushes.
  void fake(KeyCode code, bool down) { XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime); }
};

X11SyntheticInput::X11SyntheticInput() : impl_(std::make_unique<Impl>()) {}
X11SyntheticInput::~X11SyntheticInput() = default;

// Presses the key that carries the symbol without adding Shift, which is what character_key() is
// for.
zem::Status X11SyntheticInput::key(std::uint32_t sym, bool down) {
  std::lock_guard lock(mu_);
  ZEM_TRY(impl_->display());
  auto code = ZEM_TRY(impl_->code_for(sym));
  impl_->fake(code, down);
  XFlush(impl_->dpy);
  return {};
}

zem::Status X11SyntheticInput::character_key(std::uint32_t sym, bool down) {
  std::lock_guard lock(mu_);
  Display* dpy = ZEM_TRY(impl_->display());
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  if (!down) {
    auto code = ZEM_TRY(impl_->code_for(sym));
    impl_->fake(code, false);
    // The key goes up before Shift, the reverse of the press. A release with no recorded press
    // finds false here and leaves Shift alone.
    if (impl_->shifted[sym] && shift) impl_->fake(shift, false);
    impl_->shifted.erase(sym);
    XFlush(dpy);
    return {};
  }
  // The symbol on the first level types as it is; on the second it needs
  // Shift; anywhere else (a third level, another group) the key would need
  // modifiers we cannot be sure of, so the symbol gets a code of its own.
  KeyCode code = impl_->lent.count(sym) ? impl_->lent[sym] : XKeysymToKeycode(dpy, static_cast<KeySym>(sym));
  bool with_shift = false;
  // A lent code needs no level check, as it has the symbol on both levels.
  if (code && !impl_->lent.count(sym)) {
    const KeySym level0 = XkbKeycodeToKeysym(dpy, code, 0, 0);
    const KeySym level1 = XkbKeycodeToKeysym(dpy, code, 0, 1);
    if (level0 == sym) {
      with_shift = false;
    } else if (level1 == sym && shift) {
      with_shift = true;
    } else {
      // Zero sends the symbol on to lend() below.
      code = 0;
    }
  }
  if (!code) code = ZEM_TRY(impl_->lend(sym));
  // Shift has to be down before the key. For A on a key with a and A, the press sends Shift down,
  // key down, and the release key up, Shift up.
  if (with_shift) impl_->fake(shift, true);
  impl_->shifted[sym] = with_shift;
  impl_->fake(code, true);
  XFlush(dpy);
  return {};
}

zem::Status X11SyntheticInput::move_pointer(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  Display* dpy = ZEM_TRY(impl_->display());
  // Screen -1 means the screen the pointer is on now.
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XFlush(dpy);
  return {};
}

zem::Status X11SyntheticInput::button(unsigned b, bool down) {
  std::lock_guard lock(mu_);
  Display* dpy = ZEM_TRY(impl_->display());
  XTestFakeButtonEvent(dpy, b, down ? True : False, CurrentTime);
  XFlush(dpy);
  return {};
}

zem::Status X11SyntheticInput::flush() {
  std::lock_guard lock(mu_);
  Display* dpy = ZEM_TRY(impl_->display());
  // Unlike the XFlush elsewhere, this waits until the server has processed everything sent so far.
  XSync(dpy, False);
  return {};
}

zem::Status X11SyntheticInput::show_desktop() {
  std::lock_guard lock(mu_);
  Display* dpy = ZEM_TRY(impl_->display());
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = DefaultRootWindow(dpy);
  ev.xclient.message_type = XInternAtom(dpy, "_NET_SHOWING_DESKTOP", False);
  ev.xclient.format = 32;
  // 1 asks for the desktop to be shown, so a repeated call does not toggle it back.
  ev.xclient.data.l[0] = 1;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy, False);
  return {};
}

void X11SyntheticInput::restore_keyboard_map() {
  std::lock_guard lock(mu_);
  // A connection is never opened just to restore: without one nothing was lent.
  if (!impl_->dpy || impl_->lent.empty()) return;
  for (const auto& [sym, code] : impl_->lent) {
    // Clears the two entries lend() filled, so the code counts as empty again and can be lent
    // anew.
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(impl_->dpy, code, 2, none, 1);
  }
  impl_->lent.clear();
  XSync(impl_->dpy, False);
}

}  // namespace zem::platform::x11
