#!/usr/bin/python3
"""A media player on the session bus that says what the test tells it to.

fake_mpris_player.py NAME PROPS_JSON LOG_FILE

PROPS_JSON holds the Player properties (PlaybackStatus, Metadata with
plain JSON values, Position, Can* flags) and the root properties
(Identity, DesktopEntry). Transport calls are appended to LOG_FILE.
The extra interface org.zemtest.Fake has SetStatus(s), which changes
PlaybackStatus and announces it with PropertiesChanged.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"

name, props, log_file = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]


def variant(key, value):
    if key in ("mpris:length", "Position"):
        return dbus.Int64(value)
    if key == "xesam:artist":
        return dbus.Array(value, signature="s")
    if isinstance(value, bool):
        return dbus.Boolean(value)
    if key == "mpris:trackid":
        return dbus.ObjectPath(value)
    return value


class Player(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.root = {"Identity": props.get("Identity", name), "CanQuit": False, "CanRaise": False}
        if "DesktopEntry" in props:
            self.root["DesktopEntry"] = props["DesktopEntry"]
        self.player = {k: variant(k, v) for k, v in props.items() if k not in ("Identity", "DesktopEntry", "Metadata")}
        meta = props.get("Metadata", {})
        self.player["Metadata"] = dbus.Dictionary({k: variant(k, v) for k, v in meta.items()}, signature="sv")

    def props(self, interface):
        if interface == ROOT:
            return self.root
        if interface == PLAYER:
            return self.player
        raise dbus.exceptions.DBusException("No such interface " + interface)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.props(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props(interface), signature="sv")

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def log(self, what):
        with open(log_file, "a") as f:
            f.write(what + "\n")

    @dbus.service.method(PLAYER)
    def Play(self):
        self.log("Play")

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        self.log("PlayPause")

    @dbus.service.method(PLAYER)
    def Next(self):
        self.log("Next")

    @dbus.service.method(PLAYER)
    def Previous(self):
        self.log("Previous")

    @dbus.service.method("org.zemtest.Fake", in_signature="s")
    def SetStatus(self, status):
        self.player["PlaybackStatus"] = status
        self.PropertiesChanged(PLAYER, {"PlaybackStatus": status}, [])


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
player = Player(bus)
bus_name = dbus.service.BusName("org.mpris.MediaPlayer2." + name, bus)
print("ready", flush=True)
GLib.MainLoop().run()
