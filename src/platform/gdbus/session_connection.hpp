// A connection of our own to the user's session bus, made only when a bus
// is already there (GIO would otherwise launch one that outlives us).
#pragma once

#include <gio/gio.h>

#include <string>

#include "core/result.hpp"

namespace zem::platform::gdbus {

// A new connection (the caller owns the reference).
Result<GDBusConnection*> open_session_connection();

// The error's message, freeing the error.
std::string take_error_message(GError* error);

}  // namespace zem::platform::gdbus
