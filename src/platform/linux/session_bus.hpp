// The user's D-Bus session bus, reached only when one is already there.
#pragma once

#include <gio/gio.h>

namespace zem::platform::linux_host {

// A session bus we may use without starting one: the address in the
// environment, or the per-user socket. (GIO would otherwise autolaunch a
// bus of its own, which outlives us.)
bool session_bus_present();

// The shared session-bus connection (a new reference), or nullptr when
// there is none.
GDBusConnection* existing_session_bus();

}  // namespace zem::platform::linux_host
