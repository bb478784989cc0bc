// Where native events go: to every web view, or through one window. Sending
// never fails from the caller's point of view (a failed emit is ignored).
#pragma once

#include <string_view>

#include "core/json.hpp"

namespace zem::ipc {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event,
                       const Json& payload) = 0;
};

// Drops every event (start-up before a host exists, tools).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

}  // namespace zem::ipc
