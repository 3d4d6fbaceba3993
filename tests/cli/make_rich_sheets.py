#!/usr/bin/python3
"""Writes, with python3-xlsxwriter, a workbook whose first sheet has what a
sheet carries beyond its cells: frozen panes, a table, an autofilter, a
picture, a chart, a note and a sheet-scoped name; its second sheet has a
formula that reads the first (cached value 10).
    make_rich_sheets.py OUT.xlsx
"""
import struct
import sys
import zlib

import xlsxwriter


def one_pixel_png(path):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
                + chunk(b"IEND", b""))


out = sys.argv[1]
picture = out + ".png"
one_pixel_png(picture)
book = xlsxwriter.Workbook(out)
data = book.add_worksheet("Data")
data.freeze_panes(1, 0)
data.write_row(0, 0, ["Name", "Amount"], book.add_format({"bold": True}))
for i in range(5):
    data.write_row(i + 1, 0, [f"n{i}", i * 10])
data.add_table("D1:E4", {"columns": [{"header": "K"}, {"header": "V"}]})
data.autofilter("A1:B6")
data.insert_image("G2", picture)
chart = book.add_chart({"type": "column"})
chart.add_series({"values": "=Data!$B$2:$B$6"})
data.insert_chart("G10", chart)
data.write_comment("A2", "a note")
book.define_name("Data!Local", "=Data!$A$1:$B$6")
second = book.add_worksheet("Second")
second.write("A1", "x")
second.write_formula("B1", "=Data!B2*2+10", None, 10)
book.close()
