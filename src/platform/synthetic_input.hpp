// Synthetic keyboard and pointer input into the desktop session, as if the
// user typed and clicked. Toolkit-free; the X11 backend (XTest) lives in
// platform/x11_input.
#pragma once

#include <cstdint>

#include "core/result.hpp"

namespace zem::platform {

// Key symbols (the display server's names for keys, stable protocol values).
namespace keysym {
inline constexpr std::uint32_t kBackSpace = 0xff08, kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b,
                               kDelete = 0xffff, kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54,
                               kF4 = 0xffc1, kF5 = 0xffc2, kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9,
                               kSuperL = 0xffeb, kSpace = 0x20;
inline constexpr std::uint32_t kAudioMute = 0x1008ff12, kAudioLowerVolume = 0x1008ff11,
                               kAudioRaiseVolume = 0x1008ff13, kPrint = 0xff61;
}  // namespace keysym

// Pointer buttons as the display server numbers them.
namespace pointer_button {
inline constexpr unsigned kLeft = 1, kRight = 3, kWheelUp = 4, kWheelDown = 5;
}

class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;
  // Presses or releases the key that carries `keysym`. A symbol the keyboard
  // map lacks is lent a spare key code for the press and given back after
  // the release. Errors: the display cannot be reached, or no spare code.
  virtual Status key(std::uint32_t keysym, bool down) = 0;
  // Sends a character as the key (and Shift level) that produces it, for
  // down then up. Errors as for key().
  virtual Status character_key(std::uint32_t keysym, bool down) = 0;
  virtual Status move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual Status button(unsigned button, bool down) = 0;
  // Waits until the display server has taken every event sent so far.
  virtual Status flush() = 0;
  // Asks the window manager to show the desktop (hide every window).
  virtual Status show_desktop() = 0;
  // Gives back the key codes lent by key() and character_key(). Called once
  // the clients have had time to read the events that used them: a client
  // that looks a code up after it was given back would see no symbol.
  virtual void restore_keyboard_map() {}
};

}  // namespace zem::platform
