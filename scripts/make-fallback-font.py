#!/usr/bin/env python3
"""Writes the interface's fallback font: the characters the player draws in its own interface that the fonts of a
default Debian desktop (fonts-dejavu-core) lack. Today one glyph: U+FF0F FULLWIDTH SOLIDUS, the separator of the
Jump to Time window's result line. A plain TrueType file, written with the standard library alone.

    scripts/make-fallback-font.py resources/fontconfig/fonts/TavrenFallback.ttf
"""
import struct
import sys

UNITS = 1000
ASCENT, DESCENT = 880, 120
# Glyph 1: the full-width solidus, a bar from the bottom left to the top right of a full-width cell.
SOLIDUS = [(150, -100), (760, 780), (850, 780), (240, -100)]
CODE = 0xFF0F
FAMILY = "Tavren Fallback"


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def glyph(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack(">hhhhh", 1, min(xs), min(ys), max(xs), max(ys))
    out += struct.pack(">H", len(points) - 1) + struct.pack(">H", 0)
    out += bytes([0x01] * len(points))  # on the curve, both coordinates as 16-bit deltas
    x = y = 0
    for px, _ in points:
        out += struct.pack(">h", px - x)
        x = px
    for _, py in points:
        out += struct.pack(">h", py - y)
        y = py
    return out + b"\0" * (-len(out) % 4)


def name_table(records):
    strings = b""
    entries = b""
    for name_id, text in records:
        encoded = text.encode("utf-16-be")
        entries += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    return struct.pack(">HHH", 0, len(records), 6 + 12 * len(records)) + entries + strings


def build():
    solidus = glyph(SOLIDUS)
    xs = [p[0] for p in SOLIDUS]
    ys = [p[1] for p in SOLIDUS]
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, UNITS, 0, 0,
                                  min(xs), min(ys), max(xs), max(ys), 0, 8, 2, 0, 0)
    tables[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, ASCENT, -DESCENT, 0, 1000, 0, 150,
                                  max(xs), 1, 0, 0, 0, 0, 0, 0, 0, 2)
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 2, len(SOLIDUS), 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    tables[b"hmtx"] = struct.pack(">HhHh", 500, 0, 1000, min(xs))
    tables[b"glyf"] = solidus
    tables[b"loca"] = struct.pack(">HHH", 0, 0, len(solidus) // 2)
    segments = [(CODE, CODE, (1 - CODE) & 0xFFFF), (0xFFFF, 0xFFFF, 1)]
    seg_x2 = 2 * len(segments)
    subtable = struct.pack(">HHHHHHH", 4, 16 + 8 * len(segments), 0, seg_x2, 4, 1, 0)
    subtable += b"".join(struct.pack(">H", s[1]) for s in segments) + b"\0\0"
    subtable += b"".join(struct.pack(">H", s[0]) for s in segments)
    subtable += b"".join(struct.pack(">H", s[2]) for s in segments)
    subtable += b"".join(struct.pack(">H", 0) for _ in segments)
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + subtable
    tables[b"name"] = name_table([(1, FAMILY), (2, "Regular"), (3, FAMILY + " Regular"), (4, FAMILY),
                                  (5, "Version 1.0"), (6, FAMILY.replace(" ", ""))])
    tables[b"OS/2"] = struct.pack(">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH", 4, 750, 400, 5, 0,
                                  650, 600, 0, 75, 650, 600, 0, 350, 50, 300, 0, bytes(10),
                                  0, 0, 1 << 4, 0, b"TVRN", 0x40, CODE, CODE, ASCENT, -DESCENT, 0, ASCENT, DESCENT,
                                  1, 0, 500, 700, 0, 0x20, 0)
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)

    tags = sorted(tables)
    count = len(tags)
    power = 1
    while power * 2 <= count:
        power *= 2
    header = struct.pack(">IHHHH", 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
    offset = len(header) + 16 * count
    directory = b""
    body = b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    # head.checkSumAdjustment makes the whole file sum to the magic number.
    head_at = offset + sum(len(tables[t]) + (-len(tables[t]) % 4) for t in tags[:tags.index(b"head")])
    struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make-fallback-font.py OUTPUT.ttf")
    with open(sys.argv[1], "wb") as out:
        out.write(build())
