// The pointer watch over X11: its own connection, XInput 2 raw motion on the
// root window, and a pointer query only after motion was reported.
#pragma once

#include "platform/pointer_watch.hpp"

namespace zem::platform::x11 {

class X11PointerWatchSource final : public PointerWatchSource {
 public:
  Result<std::unique_ptr<PointerWatch>> open() override;
};

}  // namespace zem::platform::x11
