#!/usr/bin/env python3
"""Writes resources/drag.ico: the 32x32 pointer the file list shows while an
entry is dragged (a black-edged white double arrow, up and down).

The icon is written byte by byte (ICONDIR, one ICONDIRENTRY, a 32-bit BMP
image with its AND mask), so nothing beyond Python is needed.
Run: python3 tools/make_drag_icon.py [output path]
"""
import os
import struct
import sys

SIZE = 32


def shape():
    """Rows top to bottom; ' ' transparent, '#' black, '.' white."""
    grid = [[" "] * SIZE for _ in range(SIZE)]
    mid = SIZE // 2
    # Vertical shaft.
    for y in range(6, SIZE - 6):
        for x in range(mid - 2, mid + 2):
            grid[y][x] = "."
    # Arrow heads at the top and at the bottom.
    for step in range(8):
        for x in range(mid - 1 - step, mid + 1 + step):
            grid[2 + step][x] = "."
            grid[SIZE - 3 - step][x] = "."
    # Black outline around every white cell.
    out = [row[:] for row in grid]
    for y in range(SIZE):
        for x in range(SIZE):
            if grid[y][x] != " ":
                continue
            near = any(
                0 <= y + dy < SIZE and 0 <= x + dx < SIZE and grid[y + dy][x + dx] == "."
                for dy in (-1, 0, 1) for dx in (-1, 0, 1))
            if near:
                out[y][x] = "#"
    return out


def ico_bytes():
    rows = shape()
    colours = {" ": (0, 0, 0, 0), "#": (0, 0, 0, 255), ".": (255, 255, 255, 255)}
    pixels = bytearray()
    for row in reversed(rows):  # BMP rows go bottom up
        for cell in row:
            r, g, b, a = colours[cell]
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    row_bytes = ((SIZE + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(row_bytes)
        for x, cell in enumerate(row):
            if cell == " ":
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    # Width, height, colours, reserved, hotspot x, hotspot y (cursor-style
    # fields; planes and bit count for an icon), size, offset.
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return icondir + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "drag.ico")
    with open(target, "wb") as f:
        f.write(ico_bytes())


if __name__ == "__main__":
    main()
