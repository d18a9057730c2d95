#!/usr/bin/env python3
"""Draws the small layered images of the example recipes (procedural shapes, no outside art).

Run from anywhere: python3 content/recipes/make_layers.py. Writes orchard/*.png and harbour/*.png
next to this script. Each layer is an RGBA PNG whose alpha cuts out its shape; *_depth.png are
grey depth images (white = nearest the viewer).
"""
import math
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            r, g, b, a = pixel(x, y)
            row += bytes((max(0, min(255, int(r))), max(0, min(255, int(g))), max(0, min(255, int(b))), max(0, min(255, int(a)))))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def noise(seed):
    rnd = random.Random(seed)
    waves = [(rnd.uniform(0.5, 3.0), rnd.uniform(0, 6.3), rnd.uniform(0.2, 1.0)) for _ in range(5)]
    return lambda t: sum(a * math.sin(f * t * 6.2832 + p) for f, p, a in waves) / 3.0


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def orchard():
    w, h = 256, 128
    write_png(os.path.join(HERE, "orchard", "sky.png"), 256, 128,
              lambda x, y: lerp((250, 214, 160, 255), (96, 140, 200, 255), y / 127) if y < 80 else (124, 150, 90, 255))
    hill = noise(3)
    # Rows run top down in the file: y = 0 is the top of the image.
    def hills(x, y):
        top = h * (0.45 + 0.12 * hill(x / w))
        if y < top:
            return (0, 0, 0, 0)
        t = (y - top) / (h - top)
        return lerp((120, 160, 70, 255), (70, 110, 50, 255), t)
    write_png(os.path.join(HERE, "orchard", "hills.png"), w, h, hills)
    # The ring of hills around the whole horizon: its crest repeats after one turn, so the ring
    # closes; two ranges, the far one paler.
    rw, rh = 1024, 96
    def crest(u, seed, base, amp):
        rnd = random.Random(seed)
        waves = [(k, rnd.uniform(0, 6.3), rnd.uniform(0.3, 1.0) / k ** 0.7) for k in (2, 3, 5, 7, 11, 17)]
        return base - amp * sum(a * (0.5 + 0.5 * math.sin(k * u * 6.2832 + p)) for k, p, a in waves) / 2.2
    def ring(x, y):
        u, v = x / rw, y / (rh - 1)
        near, far = crest(u, 21, 0.72, 0.5), crest(u, 9, 0.5, 0.45)
        if v >= near:
            t = (v - near) / max(1e-3, 1 - near)
            stripe = 10 * math.sin(u * 6.2832 * 60 + 9 * math.sin(u * 6.2832 * 7))
            return lerp((118 + stripe, 158 + stripe, 72, 255), (84, 122, 56, 255), t)
        if v >= far:
            t = (v - far) / max(1e-3, near - far)
            return lerp((150, 170, 150, 255), (128, 156, 118, 255), t)
        # Transparent, but with the far range's colour, so filtering brings no dark fringe.
        return (150, 170, 150, 0)
    write_png(os.path.join(HERE, "orchard", "hills_ring.png"), rw, rh, ring)
    write_png(os.path.join(HERE, "orchard", "hills_depth.png"), w, h,
              lambda x, y: (int(255 * y / h),) * 3 + (255,))
    tw, th = 96, 128
    rnd = random.Random(11)
    blobs = [(rnd.uniform(20, 76), rnd.uniform(10, 64), rnd.uniform(12, 22)) for _ in range(9)]
    def tree(x, y):
        if 42 <= x <= 54 and y >= 60:
            return (100, 70, 40, 255)
        for bx, by, r in blobs:
            d = math.hypot(x - bx, y - by)
            if d < r:
                apple = (x * 7 + y * 13) % 97 < 3
                return (200, 40, 30, 255) if apple else (60 + 2 * d, 120 + d, 50, 255)
        return (0, 0, 0, 0)
    write_png(os.path.join(HERE, "orchard", "tree.png"), tw, th, tree)
    def tree_depth(x, y):
        best = 0.0
        for bx, by, r in blobs:
            d = math.hypot(x - bx, y - by)
            if d < r:
                best = max(best, math.sqrt(1 - (d / r) ** 2))
        return (int(255 * best),) * 3 + (255,)
    write_png(os.path.join(HERE, "orchard", "tree_depth.png"), tw, th, tree_depth)


def harbour():
    w, h = 256, 128
    write_png(os.path.join(HERE, "harbour", "sky.png"), 256, 128,
              lambda x, y: lerp((40, 50, 90, 255), (230, 150, 110, 255), y / 127) if y < 70 else lerp((30, 60, 90, 255), (10, 30, 50, 255), (y - 70) / 57))
    wave = noise(5)
    def sea(x, y):
        top = h * 0.55 + 4 * wave(x / w * 3)
        if y < top:
            return (0, 0, 0, 0)
        shine = 40 if (x + 3 * y) % 23 == 0 else 0
        return (30 + shine, 70 + shine, 110 + shine, 255)
    write_png(os.path.join(HERE, "harbour", "sea.png"), w, h, sea)
    write_png(os.path.join(HERE, "harbour", "sea_depth.png"), w, h, lambda x, y: (int(255 * y / h),) * 3 + (255,))
    bw, bh = 128, 96
    def boat(x, y):
        # Hull: a trapezoid; sail: a triangle with a round window (a hole).
        if 60 <= y <= 78 and 14 + (y - 60) * 0.6 <= x <= 114 - (y - 60) * 0.6:
            return (120, 60, 30, 255)
        if 8 <= y < 60 and 64 - (y - 8) * 0.8 <= x <= 64:
            if math.hypot(x - 56, y - 40) < 4:
                return (0, 0, 0, 0)
            return (235, 225, 200, 255)
        if 62 <= x <= 66 and 4 <= y < 60:
            return (80, 50, 30, 255)
        return (0, 0, 0, 0)
    write_png(os.path.join(HERE, "harbour", "boat.png"), bw, bh, boat)
    write_png(os.path.join(HERE, "harbour", "boat_depth.png"), bw, bh,
              lambda x, y: (int(255 * max(0.0, 1 - abs(x - 64) / 64)),) * 3 + (255,))


if __name__ == "__main__":
    orchard()
    harbour()
