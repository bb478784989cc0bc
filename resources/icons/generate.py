#!/usr/bin/env python3
"""Draws the product mark (a teal ring with a violet core on a dark rounded
square) into the PNG icons the app and its front end use. Run it after
changing the design; the outputs are committed."""
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def mark_pixel(u, v):
    """Colour (r, g, b, a) at (u, v) in [0, 1)^2, without anti-aliasing."""
    # Rounded square background.
    r = 0.22
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    d = math.hypot(u - 0.5, v - 0.5)
    if 0.27 <= d <= 0.37:
        return (0, 201, 177, 255)
    if d <= 0.15:
        return (123, 94, 167, 255)
    return (8, 8, 16, 255)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = mark_pixel((x + (sx + 0.5) / samples) / size,
                                   (y + (sy + 0.5) / samples) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(alpha)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png_bytes(size):
    rows = render(size)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico_bytes(sizes):
    images = [png_bytes(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<rect width="100" height="100" rx="22" fill="#080810"/>
<circle cx="50" cy="50" r="32" fill="none" stroke="#00c9b1" stroke-width="10"/>
<circle cx="50" cy="50" r="15" fill="#7b5ea7"/>
</svg>
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    icons = os.path.join(ROOT, "resources", "icons")
    write(os.path.join(icons, "32x32.png"), png_bytes(32))
    write(os.path.join(icons, "128x128.png"), png_bytes(128))
    write(os.path.join(icons, "128x128@2x.png"), png_bytes(256))
    write(os.path.join(icons, "icon.ico"), ico_bytes([32, 16, 24, 48, 64, 256]))
    public = os.path.join(ROOT, "frontend", "public")
    write(os.path.join(public, "favicon-32x32.png"), png_bytes(32))
    write(os.path.join(public, "apple-touch-icon.png"), png_bytes(180))
    write(os.path.join(public, "favicon.ico"), ico_bytes([32, 16]))
    write(os.path.join(public, "brand-logo.svg"), SVG.encode())
    write(os.path.join(HERE, "splash-mark.png"), png_bytes(112))
    return 0


if __name__ == "__main__":
    sys.exit(main())
