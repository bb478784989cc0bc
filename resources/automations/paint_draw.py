#!/usr/bin/env python3
"""Draws a picture in an installed paint program by driving the pointer.

Usage: paint_draw.py --speed S [--plan]

Opens the first paint program found on PATH (mtpaint, kolourpaint, pinta,
gimp), waits for its window, and draws a line picture of Ganesh in the middle
of it through the X server's XTest extension, using only the standard
library (ctypes over libX11 and libXtst). --speed scales every pause (2 is
twice as fast). --plan prints the strokes as JSON and draws nothing.
"""
import argparse
import ctypes
import ctypes.util
import json
import math
import os
import shutil
import subprocess
import sys
import time

PAINT_PROGRAMS = ("mtpaint", "kolourpaint", "pinta", "gimp")


def ellipse(cx, cy, rx, ry, start=0.0, end=2 * math.pi, steps=48):
    return [(cx + rx * math.cos(start + (end - start) * i / steps),
             cy + ry * math.sin(start + (end - start) * i / steps)) for i in range(steps + 1)]


def strokes():
    """The picture in a unit square (0,0 top left)."""
    s = []
    s.append(ellipse(0.5, 0.42, 0.17, 0.19))                                 # head
    s.append(ellipse(0.27, 0.42, 0.13, 0.17, math.pi * 0.35, math.pi * 1.65))  # left ear
    s.append(ellipse(0.73, 0.42, 0.13, 0.17, -math.pi * 0.65, math.pi * 0.65))  # right ear
    trunk = []
    for i in range(41):                                                       # trunk, curling right
        t = i / 40
        trunk.append((0.5 - 0.03 * math.sin(t * math.pi) + 0.1 * t * t, 0.5 + 0.35 * t - 0.1 * t ** 3))
    s.append(trunk)
    s.append(ellipse(0.43, 0.38, 0.02, 0.012))                                # eyes
    s.append(ellipse(0.57, 0.38, 0.02, 0.012))
    s.append([(0.56, 0.52), (0.6, 0.6), (0.57, 0.54)])                        # tusk
    s.append([(0.38, 0.26), (0.42, 0.12), (0.5, 0.2), (0.58, 0.12), (0.62, 0.26)])  # crown
    s.append([(0.44, 0.31), (0.5, 0.29), (0.56, 0.31)])                       # tilak
    return s


class X:
    def __init__(self):
        x11 = ctypes.util.find_library("X11") or "libX11.so.6"
        xtst = ctypes.util.find_library("Xtst") or "libXtst.so.6"
        self.x = ctypes.CDLL(x11)
        self.t = ctypes.CDLL(xtst)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("paint_draw: cannot open the X display (is DISPLAY set?)")
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                              ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                              ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                              ctypes.POINTER(ctypes.c_void_p)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                 ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    def cardinals(self, window, name):
        atom = self.x.XInternAtom(self.dpy, name.encode(), 0)
        kind, fmt, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.dpy, window, atom, 0, 4096, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return []
        values = [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[i] for i in range(n.value)] if fmt.value == 32 else []
        self.x.XFree(data)
        return values

    def window_of(self, pid):
        for w in self.cardinals(self.root, "_NET_CLIENT_LIST"):
            if pid in self.cardinals(w, "_NET_WM_PID"):
                return w
        return None

    def frame(self, w):
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.dpy, w, self.root, 0, 0, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
        r, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.x.XGetGeometry(self.dpy, w, ctypes.byref(r), ctypes.byref(x), ctypes.byref(y), ctypes.byref(width),
                            ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
        return rx.value, ry.value, width.value, height.value

    def move(self, x, y):
        self.t.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.x.XFlush(self.dpy)

    def button(self, down):
        self.t.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x.XFlush(self.dpy)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--plan", action="store_true")
    args = parser.parse_args()
    speed = max(args.speed if math.isfinite(args.speed) else 1.0, 0.1)
    if args.plan:
        json.dump({"speed": speed, "strokes": strokes()}, sys.stdout)
        return 0
    program = next((p for p in map(shutil.which, PAINT_PROGRAMS) if p), None)
    if not program:
        print("paint_draw: no paint program is installed (Debian package mtpaint or kolourpaint)", file=sys.stderr)
        return 2
    x = X()
    child = subprocess.Popen([program], stdin=subprocess.DEVNULL, start_new_session=True)
    window, deadline = None, time.monotonic() + 30
    while window is None and time.monotonic() < deadline:
        if child.poll() is not None:
            print("paint_draw: %s ended before it showed a window" % program, file=sys.stderr)
            return 3
        window = x.window_of(child.pid)
        time.sleep(0.2)
    if window is None:
        print("paint_draw: %s showed no window within 30 s" % program, file=sys.stderr)
        return 3
    time.sleep(1.0 / speed)  # let the program lay out its canvas
    left, top, width, height = x.frame(window)
    # A square in the middle of the window, clear of menus and tool bars.
    side = min(width, height) * 0.5
    ox, oy = left + (width - side) / 2, top + (height - side) / 2 + height * 0.05
    pause = 0.012 / speed
    for stroke in strokes():
        first = stroke[0]
        x.move(ox + first[0] * side, oy + first[1] * side)
        time.sleep(pause * 4)
        x.button(True)
        for px, py in stroke[1:]:
            x.move(ox + px * side, oy + py * side)
            time.sleep(pause)
        x.button(False)
        time.sleep(pause * 4)
    return 0


if __name__ == "__main__":
    sys.exit(main())
