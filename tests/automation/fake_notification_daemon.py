#!/usr/bin/python3
"""A notification service on the session bus, without a screen.

fake_notification_daemon.py CONSENT

Notify gives ids from 1 up; CloseNotification announces NotificationClosed.
A notification that offers an "allow" action is answered after a moment
according to CONSENT: "allow" or "deny" invoke that action, "dismiss"
closes it, "ignore" does nothing; with "no-buttons" the service says it
cannot show actions.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
consent = sys.argv[1]


class Daemon(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(IFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"] if consent == "no-buttons" else ["body", "actions"]

    @dbus.service.method(IFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "zemtest", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = replaces if replaces else self.next_id
        if not replaces:
            self.next_id += 1
        if "allow" in actions[::2] and consent != "ignore":
            GLib.timeout_add(50, self.answer, nid)
        return nid

    def answer(self, nid):
        if consent == "dismiss":
            self.NotificationClosed(nid, 2)
        else:
            self.ActionInvoked(nid, consent)
            self.NotificationClosed(nid, 2)
        return False

    @dbus.service.method(IFACE, in_signature="u")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
daemon = Daemon(bus)
name = dbus.service.BusName(IFACE, bus)
print("ready", flush=True)
GLib.MainLoop().run()
