// The application handle: what commands, hooks and background tasks reach
// through the application (states, services, events, runtime, settings,
// folders). One per process; hosts (desktop, harness) build it.
#pragma once

#include <atomic>
#include <memory>

#include "core/folders.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "ipc/event_sink.hpp"
#include "ipc/type_registry.hpp"

namespace zem::ipc {

class AppHandle {
 public:
  AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<EventSink> events,
            std::shared_ptr<const Settings> settings, Folders folders)
      : runtime_(std::move(runtime)),
        events_(events ? std::move(events) : std::make_shared<NullEventSink>()),
        settings_(std::move(settings)),
        folders_(std::move(folders)) {}

  TypeRegistry& states() { return states_; }
  TypeRegistry& services() { return services_; }
  Runtime& runtime() { return *runtime_; }
  // The sink stays alive while the caller uses it, even if a host swaps it.
  std::shared_ptr<EventSink> event_sink() const { return events_.load(); }
  void emit(std::string_view event, const Json& payload) const {
    event_sink()->emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    event_sink()->emit_to(label, event, payload);
  }
  const Settings& settings() const { return *settings_; }
  const Folders& folders() const { return folders_; }

  void set_event_sink(std::shared_ptr<EventSink> events) { events_.store(std::move(events)); }

 private:
  TypeRegistry states_;
  TypeRegistry services_;
  std::shared_ptr<Runtime> runtime_;
  std::atomic<std::shared_ptr<EventSink>> events_;
  std::shared_ptr<const Settings> settings_;
  Folders folders_;
};

}  // namespace zem::ipc
