// Text fields of other programs through the AT-SPI2 accessibility bus.
#pragma once

#include <mutex>

#include "platform/accessible_fields.hpp"

namespace zem::platform::x11 {

class AtspiFields : public AccessibleFields {
 public:
  Result<std::optional<FieldFacts>> focused_field(std::int64_t pid) override;
  Result<std::optional<AtPoint>> field_at(std::int64_t pid, std::int32_t x, std::int32_t y, bool focus) override;

 private:
  std::mutex mu_;  // one conversation with the bus at a time
};

}  // namespace zem::platform::x11
