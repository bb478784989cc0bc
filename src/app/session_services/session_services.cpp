/*
 * Fills a service registry with the X11, D-Bus, GIO and PulseAudio backends, each filed under its
 * abstract interface. It takes the bare registry and a finished cap instead of an application
 * handle, so it reads no settings and the caller decides when the session backends are created.
 * Consumers look the interfaces up by type and handle a missing one themselves.
 */
#include "app/session_services/session_services.hpp"

#include <memory>

#include "platform/gdbus/logind_backlight.hpp"
#include "platform/gdbus/mpris_sessions.hpp"
#include "platform/gdbus/notification_watch.hpp"
#include "platform/gio_apps/gio_app_launcher.hpp"
#include "platform/pulse/pulse_audio_output.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"
#include "platform/x11_input/atspi_fields.hpp"
#include "platform/x11_input/x11_keyboard_watch.hpp"
#include "platform/x11_input/x11_synthetic_input.hpp"
#include "platform/x11_windows/x11_desktop_windows.hpp"
#include "platform/x11_windows/x11_pointer_watch.hpp"

namespace zem::app {

void provide_session_services(ipc::TypeRegistry& services, std::size_t notification_list_cap) {
  services.provide<platform::ScreenCapturer>(std::make_shared<platform::x11::X11ScreenCapturer>());
  services.provide<platform::SyntheticInput>(std::make_shared<platform::x11::X11SyntheticInput>());
  services.provide<platform::KeyboardWatch>(std::make_shared<platform::x11::X11KeyboardWatch>());
  services.provide<platform::KeyboardState>(std::make_shared<platform::x11::X11KeyboardState>());
  services.provide<platform::AccessibleFields>(std::make_shared<platform::x11::AtspiFields>());
  // Window actions depend on this entry: when the registry has no DesktopWindows, the action
  // executor answers that window commands are not available, and its list of applications is
  // empty.
  services.provide<platform::DesktopWindows>(std::make_shared<platform::x11::X11DesktopWindows>());
  services.provide<platform::PointerWatchSource>(std::make_shared<platform::x11::X11PointerWatchSource>());
  // The action commands pass on a launch callback for desktop entries only when this service is
  // found.
  services.provide<platform::AppLauncher>(std::make_shared<platform::gio::GioAppLauncher>());
  services.provide<platform::AudioOutput>(std::make_shared<platform::pulse::PulseAudioOutput>());
  services.provide<platform::BacklightSetter>(std::make_shared<platform::gdbus::LogindBacklightSetter>());
  services.provide<platform::MediaSessions>(std::make_shared<platform::gdbus::MprisSessions>());
  services.provide<platform::NotificationWatch>(
      std::make_shared<platform::gdbus::BusNotificationWatch>(notification_list_cap));
  services.provide<platform::ConsentPrompt>(std::make_shared<platform::gdbus::NotificationConsentPrompt>());
}

}  // namespace zem::app
