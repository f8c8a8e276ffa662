#!/usr/bin/env python3
"""Draws the launcher icon as a PNG: a white speech bubble holding a "V" on
a violet rounded square, the shape of the phone's own application icons.

    icon.py SIZE OUT.png

The same size gives the same bytes on every run: the picture is computed
(4x4 samples per pixel for smooth edges) and written with Python's own
zlib, with no time stamp or other chunk that could vary.
"""
import argparse
import struct
import sys
import zlib

SAMPLES = 4  # per pixel and axis
TOP = (0x6B, 0x4F, 0xD8)  # the square's colour at its top edge ...
BOTTOM = (0x3A, 0x27, 0x9C)  # ... and at its bottom edge
WHITE = (0xFF, 0xFF, 0xFF)


def in_square(x, y):
    """The rounded square: a superellipse filling most of the icon."""
    r = 0.47
    return abs(x - 0.5) ** 4 + abs(y - 0.5) ** 4 <= r**4


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    if not (left <= x <= right and top <= y <= bottom):
        return False
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def near_segment(x, y, a, b, half_width):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = ((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    px, py = a[0] + t * dx, a[1] + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width**2


def in_bubble(x, y):
    return in_rounded_rect(x, y, 0.19, 0.22, 0.81, 0.66, 0.11) or in_triangle(
        x, y, (0.29, 0.60), (0.27, 0.81), (0.47, 0.64))


def in_letter(x, y):
    bottom = (0.5, 0.565)
    return near_segment(x, y, (0.365, 0.315), bottom, 0.048) or near_segment(
        x, y, (0.635, 0.315), bottom, 0.048)


def sample(x, y):
    """The colour at a point, or None outside the icon."""
    if not in_square(x, y):
        return None
    if in_bubble(x, y) and not in_letter(x, y):
        return WHITE
    return tuple(round(t + (b - t) * y) for t, b in zip(TOP, BOTTOM))


def pixel(column, row, size):
    totals = [0, 0, 0]
    covered = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = sample((column + (sx + 0.5) / SAMPLES) / size,
                            (row + (sy + 0.5) / SAMPLES) / size)
            if colour is None:
                continue
            covered += 1
            for i in range(3):
                totals[i] += colour[i]
    if covered == 0:
        return (0, 0, 0, 0)
    alpha = round(255 * covered / SAMPLES**2)
    return tuple(round(t / covered) for t in totals) + (alpha,)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(size):
    rows = bytearray()
    for row in range(size):
        rows.append(0)  # no filter
        for column in range(size):
            rows.extend(pixel(column, row, size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("size", type=int)
    parser.add_argument("out")
    args = parser.parse_args()
    if not 16 <= args.size <= 512:
        sys.exit("icon.py: size between 16 and 512")
    with open(args.out, "wb") as out:
        out.write(png(args.size))


if __name__ == "__main__":
    main()
