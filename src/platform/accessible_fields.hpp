// The text fields of other programs as their accessibility tree describes
// them: the one with the keyboard focus, or the one under a point of the
// screen. Toolkit-free; the AT-SPI2 backend lives in platform/x11_input.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.hpp"

namespace zem::platform {

struct FieldFacts {
  bool editable_text = false;  // takes typed text
  bool password = false;
  bool enabled = false;
  bool focusable = false;
  bool read_only = false;
  std::int64_t pid = 0;  // the application the field belongs to
};

class AccessibleFields {
 public:
  virtual ~AccessibleFields() = default;
  // The focused element of the application of process `pid`; nullopt when
  // it has none (or does not describe itself).
  virtual Result<std::optional<FieldFacts>> focused_field(std::int64_t pid) = 0;
  // The first text field among the element of that application at the
  // screen point and its ancestors (six elements at most); when `focus`, it
  // is given the keyboard focus. `focused_now` tells whether it then is the
  // focused element. nullopt when there is none.
  struct AtPoint {
    FieldFacts facts;
    bool focused_now = false;
  };
  virtual Result<std::optional<AtPoint>> field_at(std::int64_t pid, std::int32_t x, std::int32_t y, bool focus) = 0;
};

}  // namespace zem::platform
