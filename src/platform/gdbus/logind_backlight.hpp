// Backlight changes through systemd-logind's session object, which lets the
// user of an active local session set the brightness without write access
// to sysfs.
#pragma once

#include "platform/system_controls.hpp"

namespace zem::platform::gdbus {

class LogindBacklightSetter final : public BacklightSetter {
 public:
  Status set_backlight(const std::string& device, std::uint32_t raw) override;
};

}  // namespace zem::platform::gdbus
