/*
 * Assembles the application handle for a program that lives in a desktop session. The shell builds
 * the handle first, because some of the services need its settings and folders; then each backend
 * is stored in the handle's service registry under its abstract interface. Command code later asks
 * for the interface type, so changing a backend means changing the line that provides it here.
 */
#include "app/application.hpp"

#include "local_ai/engine_service.hpp"
#include "platform/gdbus/logind_backlight.hpp"
#include "platform/gdbus/mpris_sessions.hpp"
#include "platform/gdbus/notification_watch.hpp"
#include "platform/pulse/pulse_audio_output.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"
#include "platform/x11_input/atspi_fields.hpp"
#include "platform/x11_input/x11_keyboard_watch.hpp"
#include "platform/x11_input/x11_synthetic_input.hpp"
#include "platform/xdg/desktop_open.hpp"
#include "secrets/data_protection.hpp"
#include "secrets/master_key_file.hpp"
#include "shell/startup.hpp"

namespace zem::app {

std::shared_ptr<ipc::AppHandle> build_application(std::shared_ptr<ipc::EventSink> events,
                                                  std::optional<std::filesystem::path> initial_workspace) {
  auto app = shell::build_application_handle(std::move(events), std::move(initial_workspace));
  app->services().provide<platform::DesktopOpener>(std::make_shared<platform::xdg::XdgDesktopOpener>());
  app->services().provide<platform::ScreenCapturer>(std::make_shared<platform::x11::X11ScreenCapturer>());
  app->services().provide<platform::SyntheticInput>(std::make_shared<platform::x11::X11SyntheticInput>());
  app->services().provide<platform::KeyboardWatch>(std::make_shared<platform::x11::X11KeyboardWatch>());
  app->services().provide<platform::KeyboardState>(std::make_shared<platform::x11::X11KeyboardState>());
  app->services().provide<platform::AccessibleFields>(std::make_shared<platform::x11::AtspiFields>());
  app->services().provide<platform::AudioOutput>(std::make_shared<platform::pulse::PulseAudioOutput>());
  app->services().provide<platform::BacklightSetter>(std::make_shared<platform::gdbus::LogindBacklightSetter>());
  app->services().provide<platform::MediaSessions>(std::make_shared<platform::gdbus::MprisSessions>());
  // The cap is read once, while the watch is built, so a later change of the setting does not
  // reach this object. Without the setting it is 50.
  app->services().provide<platform::NotificationWatch>(std::make_shared<platform::gdbus::BusNotificationWatch>(
      static_cast<std::size_t>(app->settings().integer("notification_list_cap", 50))));
  app->services().provide<platform::ConsentPrompt>(std::make_shared<platform::gdbus::NotificationConsentPrompt>());
  // The lambda holds its own copy of the key file's path, so it does not depend on the handle's
  // lifetime. The desktop program provides another DataProtection under the same interface once
  // its host exists.
  app->services().provide<secrets::DataProtection>(std::make_shared<secrets::SealedDataProtection>(
      [file = app->folders().local / secrets::kMasterKeyFileName] { return secrets::load_or_create_key_file(file); }));
  app->services().provide<bridge::LocalEngineStarter>(std::make_shared<local_ai::AppEngineStarter>(app));
  return app;
}

}  // namespace zem::app
