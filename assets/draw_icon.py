#!/usr/bin/env python3
"""Draws the application icon, assets/velmaron.png: a phone whose screen shows a microphone,
sending waves to the right, on a rounded blue tile. 256 x 256, 8-bit RGBA, no interlace,
chunks IHDR, IDAT, IEND only. Standard library only (zlib and struct write the PNG), so it
runs anywhere: python3 assets/draw_icon.py [output.png]
"""
import math
import os
import struct
import sys
import zlib

SIZE = 256


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# Signed distances in pixels: negative inside, positive outside.
def sd_round_rect(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - (hw - r)
    qy = abs(py - cy) - (hh - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def sd_segment(px, py, ax, ay, bx, by, r):
    pax, pay = px - ax, py - ay
    bax, bay = bx - ax, by - ay
    h = clamp((pax * bax + pay * bay) / (bax * bax + bay * bay))
    return math.hypot(pax - bax * h, pay - bay * h) - r


def sd_arc(px, py, cx, cy, radius, half_angle, width, direction):
    """A stroke along a circle, centred on `direction` (radians), with round caps."""
    dx, dy = px - cx, py - cy
    ang = math.atan2(dy, dx) - direction
    ang = (ang + math.pi) % (2 * math.pi) - math.pi
    if abs(ang) <= half_angle:
        return abs(math.hypot(dx, dy) - radius) - width / 2
    best = 1e9
    for s in (-1, 1):
        ex = cx + radius * math.cos(direction + s * half_angle)
        ey = cy + radius * math.sin(direction + s * half_angle)
        best = min(best, math.hypot(px - ex, py - ey))
    return best - width / 2


def coverage(d, soft=1.0):
    # Box-filtered edge: one pixel of anti-aliasing across the boundary.
    return clamp(0.5 - d / soft)


def over(dst, color, alpha):
    """Paints a straight-alpha colour over a straight-alpha pixel."""
    if alpha <= 0.0:
        return dst
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    k = a * (1 - alpha)
    return (
        (color[0] * alpha + r * k) / out_a,
        (color[1] * alpha + g * k) / out_a,
        (color[2] * alpha + b * k) / out_a,
        out_a,
    )


# Palette.
TILE_TOP = (72, 196, 236)
TILE_BOTTOM = (16, 92, 164)
PHONE = (247, 250, 253)
SCREEN_TOP = (28, 52, 84)
SCREEN_BOTTOM = (14, 28, 50)
MIC = (92, 210, 246)
MIC_STAND = (222, 236, 246)
WAVE = (255, 255, 255)

# Geometry.
TILE = (128.0, 128.0, 118.0, 118.0, 54.0)  # centre x, y, half width, half height, radius
PHONE_C = (98.0, 130.0)
PHONE_HALF = (40.0, 78.0)
PHONE_R = 17.0
SCREEN_INSET = 7.0
WAVES = [(58.0, 1.00), (82.0, 0.80), (106.0, 0.58)]  # radius, opacity
WAVE_CENTRE = (PHONE_C[0] + 6.0, 112.0)
WAVE_WIDTH = 11.0
WAVE_HALF_ANGLE = math.radians(34)


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    out = (0.0, 0.0, 0.0, 0.0)

    # Tile with a soft shadow beneath it and a diagonal gradient.
    cx, cy, hw, hh, r = TILE
    shadow = sd_round_rect(px, py - 3.0, cx, cy, hw - 2.0, hh - 2.0, r)
    out = over(out, (0, 0, 0), 0.28 * clamp(0.5 - shadow / 6.0))
    d_tile = sd_round_rect(px, py, cx, cy, hw, hh, r)
    cov = coverage(d_tile)
    if cov > 0:
        t = clamp(((px - 10) * 0.35 + (py - 10)) / (236 * 1.35))
        base = mix(TILE_TOP, TILE_BOTTOM, t)
        # A faint glow in the upper left corner gives the tile some depth.
        glow = clamp(1.0 - math.hypot(px - 70, py - 50) / 150.0) ** 2 * 0.18
        base = mix(base, (255, 255, 255), glow)
        out = over(out, base, cov)

    # Waves from the phone's microphone, fading outwards.
    for radius, opacity in WAVES:
        d = sd_arc(px, py, WAVE_CENTRE[0], WAVE_CENTRE[1], radius, WAVE_HALF_ANGLE, WAVE_WIDTH, 0.0)
        out = over(out, WAVE, opacity * coverage(d) * coverage(d_tile))

    # Phone: a soft shadow, the white body, the dark screen.
    pcx, pcy = PHONE_C
    phw, phh = PHONE_HALF
    d_shadow = sd_round_rect(px - 3.0, py - 5.0, pcx, pcy, phw, phh, PHONE_R)
    out = over(out, (6, 30, 60), 0.30 * clamp(0.5 - d_shadow / 7.0) * coverage(d_tile))
    d_phone = sd_round_rect(px, py, pcx, pcy, phw, phh, PHONE_R)
    out = over(out, PHONE, coverage(d_phone))
    scx, scy = pcx, pcy + 2.0
    shw, shh = phw - SCREEN_INSET, phh - SCREEN_INSET - 9.0
    d_screen = sd_round_rect(px, py, scx, scy, shw, shh, PHONE_R - SCREEN_INSET + 2.0)
    if d_screen < 1.0:
        t = clamp((py - (scy - shh)) / (2 * shh))
        out = over(out, mix(SCREEN_TOP, SCREEN_BOTTOM, t), coverage(d_screen))
    # Earpiece slot above the screen.
    d_ear = sd_segment(px, py, pcx - 8.0, pcy - phh + 7.5, pcx + 8.0, pcy - phh + 7.5, 1.8)
    out = over(out, (160, 176, 192), coverage(d_ear))

    # Microphone on the screen: capsule head, cradle, stem and foot.
    mx, my = pcx, pcy - 12.0
    d_head = sd_segment(px, py, mx, my - 14.0, mx, my + 6.0, 11.5)
    out = over(out, MIC, coverage(d_head))
    # Grille lines across the head.
    for k in (-6.0, 0.0):
        d_line = sd_segment(px, py, mx - 6.5, my + k, mx + 6.5, my + k, 1.2)
        out = over(out, (40, 140, 190), coverage(d_line) * coverage(d_head + 2.0))
    d_cradle = sd_arc(px, py, mx, my + 4.0, 18.5, math.radians(80), 4.2, math.pi / 2)
    out = over(out, MIC_STAND, coverage(d_cradle))
    d_stem = sd_segment(px, py, mx, my + 22.5, mx, my + 32.0, 2.1)
    out = over(out, MIC_STAND, coverage(d_stem))
    d_foot = sd_segment(px, py, mx - 9.0, my + 33.0, mx + 9.0, my + 33.0, 2.1)
    out = over(out, MIC_STAND, coverage(d_foot))

    # Home bar under the screen.
    d_bar = sd_segment(px, py, pcx - 10.0, pcy + phh - 7.0, pcx + 10.0, pcy + phh - 7.0, 1.8)
    out = over(out, (160, 176, 192), coverage(d_bar))
    return out


def to_bytes(p):
    r, g, b, a = p
    if a <= 0.0:
        return bytes(4)
    return bytes(int(round(clamp(v / 255.0) * 255)) for v in (r, g, b)) + bytes([int(round(a * 255))])


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    """Per row, the PNG filter whose output has the smallest sum of magnitudes."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for ftype in range(5):
            f = bytearray()
            for i, v in enumerate(row):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
                f.append((v - pred) & 0xFF)
            score = sum(x if x < 128 else 256 - x for x in f)
            candidates.append((score, ftype, f))
        _, ftype, f = min(candidates, key=lambda c: c[0])
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "velmaron.png")
    rows = [b"".join(to_bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)]
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    idat = zlib.compress(filter_rows(rows), 9)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
    with open(target, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
