// The desktop-wide keyboard on X11: raw key events through XInput2 (seen by
// every client that asks, never taken from the focused one) and the held
// keys through XQueryKeymap, each on a display connection of its own.
#pragma once

#include <memory>
#include <mutex>

#include "platform/key_source.hpp"

namespace zem::platform::x11 {

class X11KeyboardWatch : public KeyboardWatch {
 public:
  X11KeyboardWatch();
  ~X11KeyboardWatch() override;
  Status run(const std::function<void()>& listening, const std::function<void(const KeyReport&)>& report) override;
  void stop() override;

 private:
  int wake_[2] = {-1, -1};  // a pipe whose reading end run() also waits on
};

class X11KeyboardState : public KeyboardState {
 public:
  X11KeyboardState();
  ~X11KeyboardState() override;
  Result<HeldModifiers> read() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mu_;
};

}  // namespace zem::platform::x11
