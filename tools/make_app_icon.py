#!/usr/bin/env python3
"""Draws the program icon: a worksheet cleft in two, on a green tile.

Writes resources/cleavora.svg and resources/cleavora.png (256 x 256) with the
standard library only. Run from anywhere: python3 tools/make_app_icon.py
"""
import os
import struct
import zlib

SIZE = 256
TILE = (16, 16, 240, 240, 40)          # x0, y0, x1, y1, corner radius
TILE_COLOUR = (0x1E, 0x6F, 0x48)
SHEET_COLOUR = (0xFF, 0xFF, 0xFF)
HEADER_COLOUR = (0xC8, 0xE6, 0xD2)
LINE_COLOUR = (0x7F, 0xB5, 0x93)
# Two halves of one sheet, the right one lifted: the cut.
PIECES = [(50, 74, 121, 213), (135, 43, 206, 182)]
CELL = 34
LINE = 3


def in_tile(x, y):
    x0, y0, x1, y1, r = TILE
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """Colour and alpha of the point (x, y)."""
    for x0, y0, x1, y1 in PIECES:
        if x0 <= x < x1 and y0 <= y < y1:
            gx = (x - x0) % CELL
            gy = (y - y0) % CELL
            if gx < LINE or gy < LINE or x >= x1 - LINE or y >= y1 - LINE:
                return LINE_COLOUR, 255
            if y - y0 < CELL:
                return HEADER_COLOUR, 255
            return SHEET_COLOUR, 255
    if in_tile(x, y):
        return TILE_COLOUR, 255
    return (0, 0, 0), 0


def render_png(path):
    samples = 4
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    (r, g, b), a = colour_at(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def hex_colour(c):
    return "#%02X%02X%02X" % c


def render_svg(path):
    x0, y0, x1, y1, r = TILE
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (SIZE, SIZE, SIZE, SIZE),
        '  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="%s"/>'
        % (x0, y0, x1 - x0, y1 - y0, r, hex_colour(TILE_COLOUR)),
    ]
    for px0, py0, px1, py1 in PIECES:
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (px0, py0, px1 - px0, py1 - py0, hex_colour(SHEET_COLOUR)))
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (px0, py0, px1 - px0, CELL, hex_colour(HEADER_COLOUR)))
        for gx in range(px0, px1, CELL):
            parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                         % (gx, py0, LINE, py1 - py0, hex_colour(LINE_COLOUR)))
        for gy in range(py0, py1, CELL):
            parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                         % (px0, gy, px1 - px0, LINE, hex_colour(LINE_COLOUR)))
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (px1 - LINE, py0, LINE, py1 - py0, hex_colour(LINE_COLOUR)))
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                     % (px0, py1 - LINE, px1 - px0, LINE, hex_colour(LINE_COLOUR)))
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    render_svg(os.path.join(out, "cleavora.svg"))
    render_png(os.path.join(out, "cleavora.png"))


if __name__ == "__main__":
    main()
