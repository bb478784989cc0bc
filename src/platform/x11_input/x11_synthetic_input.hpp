// Synthetic input through the XTest extension on a display connection of
// its own, opened at the first use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/synthetic_input.hpp"

namespace zem::platform::x11 {

class X11SyntheticInput : public SyntheticInput {
 public:
  X11SyntheticInput();
  ~X11SyntheticInput() override;
  Status key(std::uint32_t keysym, bool down) override;
  Status character_key(std::uint32_t keysym, bool down) override;
  Status move_pointer(std::int32_t x, std::int32_t y) override;
  Status button(unsigned button, bool down) override;
  Status flush() override;
  Status show_desktop() override;
  void restore_keyboard_map() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mu_;
};

}  // namespace zem::platform::x11
