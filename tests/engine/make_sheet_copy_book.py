#!/usr/bin/python3
"""Writes the workbook the whole-sheet copy tests start from (python3-xlsxwriter).

Usage: make_sheet_copy_book.py OUT.xlsx

Sheets: "Intro", "Data" (what gets copied), "Other" and the hidden "Secret".
Data's formulas carry cached values, as a spreadsheet saves them, so a
formula that reads another sheet can give way to what it showed. Data also
has what only its package holds: frozen panes, zoom, a selection, a tab
colour, protection, an autofilter, a table, a picture, a chart that reads
Data and Other, print setup, page breaks, and defined names of every scope.
"""
import os
import struct
import sys
import zlib

import xlsxwriter

out = sys.argv[1]
wb = xlsxwriter.Workbook(out)
intro = wb.add_worksheet("Intro")
data = wb.add_worksheet("Data")
other = wb.add_worksheet("Other")
secret = wb.add_worksheet("Secret")
secret.hide()

intro.write("A1", 90)
other.write("A1", 5)
other.write("A2", "b")
other.write("A3", "c")
secret.write("A1", "hidden text")

bold = wb.add_format({"bold": True})
money = wb.add_format({"num_format": "#,##0.00"})
red = wb.add_format({"font_color": "#9C0006"})

data.write("A1", "Name", bold)
data.write("B1", "Value", bold)
data.write("A2", "x")
data.write("B2", 10, money)
data.write("A3", "y")
data.write("B3", 20, money)
data.write_formula("C2", "=B2*2", None, 20)
data.write_formula("C3", "=Other!A1", None, 5)
data.write_formula("C4", "='Data'!B2+1", None, 11)
data.write_formula("C5", "=SUM(Intro:Other!A1)", None, 95)
data.write_formula("C6", "=SUM(B2:B3)", None, 30)
data.write_formula("C7", "=Data!B3&Other!A2", None, "20b")
data.merge_range("A5:B5", "merged", bold)
data.set_column("A:A", 20)
data.set_row(0, 30)
data.write_comment("A2", "note here", {"author": "Ann"})
data.conditional_format("B2:B3", {"type": "cell", "criteria": ">", "value": 15, "format": red})
data.data_validation("B2:B3", {"validate": "integer", "criteria": "between", "minimum": 0, "maximum": 100})
data.data_validation("D2", {"validate": "list", "source": "=Other!$A$1:$A$3"})



def png(path, width=4, height=3):
    """A small red picture, written without an imaging library."""
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


data.freeze_panes(1, 1)
data.set_zoom(150)
data.set_selection("B3")
data.set_tab_color("#FF0000")
data.protect("", {"format_cells": True})
data.write_row("F1", ["Region", "Units"])
data.write_column("F2", ["North", "South", "East", "West"])
data.write_column("G2", [3, 4, 5, 6])
data.autofilter("F1:G5")
data.add_table("I1:J3", {"name": "Prices", "columns": [{"header": "Item"}, {"header": "Price"}],
                         "data": [["pen", 2], ["ink", 7]]})
data.write_formula("C8", "=SUM(Total)", None, 30)
data.write_formula("C9", "=OtherVal*2", None, 10)
data.write_formula("C10", "=LocalRate+1", None, 11)
data.write_formula("C11", "=SUM(Prices[Price])", None, 9)
picture = os.path.join(os.path.dirname(os.path.abspath(out)), "red.png")
png(picture)
data.insert_image("L2", picture)
chart = wb.add_chart({"type": "column"})
chart.add_series({"name": "=Data!$B$1", "categories": "=Data!$A$2:$A$3", "values": "=Data!$B$2:$B$3"})
chart.add_series({"name": "=Other!$A$2", "categories": "=Data!$A$2:$A$3", "values": "=Other!$A$1:$A$1"})
data.insert_chart("L8", chart)
data.set_landscape()
data.set_paper(9)
data.fit_to_pages(1, 0)
data.print_area("A1:J11")
data.repeat_rows(0)
data.set_h_pagebreaks([6])

wb.define_name("Data!LocalRate", "=Data!$B$2")
wb.define_name("Total", "=Data!$B$2:$B$3")
wb.define_name("Twice", "=Total*2")
wb.define_name("OtherVal", "=Other!$A$1")
wb.define_name("Other!OnlyThere", "=Other!$A$2")

wb.close()
os.remove(picture)
