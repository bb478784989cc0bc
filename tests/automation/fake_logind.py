#!/usr/bin/python3
"""The session manager's backlight call, on whatever bus DBUS_SYSTEM_BUS_ADDRESS names.

fake_logind.py LOG_FILE ANSWER

SetBrightness(subsystem, name, value) is appended to LOG_FILE; with ANSWER
"deny" the call fails the way logind refuses an inactive session.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

log_file, answer = sys.argv[1], sys.argv[2]


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="ssu")
    def SetBrightness(self, subsystem, name, value):
        with open(log_file, "a") as f:
            f.write("%s %s %d\n" % (subsystem, name, value))
        if answer == "deny":
            raise dbus.exceptions.DBusException("Not in active session", name="org.freedesktop.DBus.Error.AccessDenied")


DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
session = Session(bus, "/org/freedesktop/login1/session/auto")
name = dbus.service.BusName("org.freedesktop.login1", bus)
print("ready", flush=True)
GLib.MainLoop().run()
