// Sets the process-wide full-control flag for one scope and restores it.
#pragma once

#include "core/process_flags.hpp"

namespace zem::test {

class FullControl {
 public:
  explicit FullControl(bool on) : before_(full_control_enabled.exchange(on)) {}
  ~FullControl() { full_control_enabled.store(before_); }
  FullControl(const FullControl&) = delete;
  FullControl& operator=(const FullControl&) = delete;

 private:
  bool before_;
};

}  // namespace zem::test
