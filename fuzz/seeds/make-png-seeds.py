#!/usr/bin/env python3
"""Writes the small PNG seeds of fuzz_png into fuzz/seeds/png/: every colour
type and bit depth, interlaced and not, with transparency and a few
ancillary chunks. Only the standard library is used."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "png")
WIDTH, HEIGHT = 7, 5  # odd sizes: partial bytes and every interlace pass


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def samples_per_pixel(colour):
    return {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]


def row_bytes(width, colour, depth):
    return (width * samples_per_pixel(colour) * depth + 7) // 8


def pattern(length, seed):
    return bytes((seed * 31 + i * 17 + (i * i) % 13) & 0xFF for i in range(length))


def raw_image(colour, depth, interlaced):
    # Filter type cycles through 0..4 by row; the sample bytes are arbitrary.
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    if not interlaced:
        passes = [(0, 0, 1, 1)]
    out = bytearray()
    row = 0
    for x0, y0, dx, dy in passes:
        width = len(range(x0, WIDTH, dx))
        height = len(range(y0, HEIGHT, dy))
        if width == 0 or height == 0:
            continue
        for _ in range(height):
            out.append(row % 5)
            out += pattern(row_bytes(width, colour, depth), row)
            row += 1
    return bytes(out)


def png(colour, depth, interlaced=False, extra=b""):
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, depth, colour, 0, 0, 1 if interlaced else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra
    if colour == 3:
        data += chunk(b"PLTE", pattern(3 * (1 << depth), 7))
        data += chunk(b"tRNS", bytes([0, 128, 255]))
    data += chunk(b"IDAT", zlib.compress(raw_image(colour, depth, interlaced), 9))
    return data + chunk(b"IEND", b"")


SEEDS = {
    "grey1.png": png(0, 1),
    "grey4-interlaced.png": png(0, 4, True),
    "grey8-trns.png": png(0, 8, extra=chunk(b"tRNS", b"\x00\x10")),
    "grey16.png": png(0, 16, extra=chunk(b"gAMA", struct.pack(">I", 45455))),
    "rgb8.png": png(2, 8, extra=chunk(b"tEXt", b"Comment\x00seed")),
    "rgb16-interlaced.png": png(2, 16, True),
    "palette2.png": png(3, 2),
    "palette8-interlaced.png": png(3, 8, True),
    "greyalpha8.png": png(4, 8),
    "greyalpha16.png": png(4, 16),
    "rgba8-interlaced.png": png(6, 8, True, chunk(b"sRGB", b"\x00")),
    "rgba16.png": png(6, 16),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as file:
        file.write(data)
