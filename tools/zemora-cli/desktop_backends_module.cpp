// zemora-cli-desktop.so: the desktop-session backends the harness opens on
// first use (desktop_backends.hpp). Only these objects and their client
// libraries are in it; nothing of the harness's own state is duplicated.
#include "platform/gdbus/logind_backlight.hpp"
#include "platform/gdbus/mpris_sessions.hpp"
#include "platform/gdbus/notification_watch.hpp"
#include "platform/pulse/pulse_audio_output.hpp"
#include "platform/x11_capture/x11_screen_capturer.hpp"

#define ZEM_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

ZEM_MODULE_ENTRY zem::platform::AudioOutput* zem_cli_new_audio_output() {
  return new zem::platform::pulse::PulseAudioOutput();
}
ZEM_MODULE_ENTRY zem::platform::BacklightSetter* zem_cli_new_backlight_setter() {
  return new zem::platform::gdbus::LogindBacklightSetter();
}
ZEM_MODULE_ENTRY zem::platform::MediaSessions* zem_cli_new_media_sessions() {
  return new zem::platform::gdbus::MprisSessions();
}
ZEM_MODULE_ENTRY zem::platform::NotificationWatch* zem_cli_new_notification_watch(std::size_t cap) {
  return new zem::platform::gdbus::BusNotificationWatch(cap);
}
ZEM_MODULE_ENTRY zem::platform::ConsentPrompt* zem_cli_new_consent_prompt() {
  return new zem::platform::gdbus::NotificationConsentPrompt();
}
ZEM_MODULE_ENTRY zem::platform::ScreenCapturer* zem_cli_new_screen_capturer() {
  return new zem::platform::x11::X11ScreenCapturer();
}
