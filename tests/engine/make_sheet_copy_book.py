#!/usr/bin/python3
"""Writes the workbook the whole-sheet copy tests start from (python3-xlsxwriter).

Usage: make_sheet_copy_book.py OUT.xlsx [--renamed-parts]

Sheets: "Intro", "Data" (what gets copied), "Other" and the hidden "Secret".
Data's formulas carry cached values, as a spreadsheet saves them, so a
formula that reads another sheet can give way to what it showed. Data also
has what only its package holds: frozen panes, zoom, a selection, a tab
colour, protection, an autofilter, a table, a picture, a chart that reads
Data and Other, print setup, page breaks, and defined names of every scope.

With --renamed-parts the package is then laid out as other producers lay it
out: the chart has style and colour parts of its own, and the chart part is
named xl/comments1.xml, a name the copy's own notes part takes.
"""
import os
import struct
import sys
import zlib

import xlsxwriter

out = sys.argv[1]
wb = xlsxwriter.Workbook(out)
# The formulas below are given their true cached values: another calculation
# id than XlsxWriter's own, whose mark says every cached value is a placeholder.
wb.set_calc_mode("auto", calc_id=191029)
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
chart.set_title({"name": "=Other!$A$3"})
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

if "--renamed-parts" in sys.argv[2:]:
    import zipfile

    CHART_STYLE = "http://schemas.microsoft.com/office/2011/relationships/chartStyle"
    CHART_COLORS = "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle"
    with zipfile.ZipFile(out) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    moved = {"xl/charts/chart1.xml": "xl/comments1.xml", "xl/comments1.xml": "xl/comments7.xml"}
    renamed = {moved.get(n, n): b for n, b in parts.items()}
    for n in list(renamed):
        if n.endswith(".rels") or n == "[Content_Types].xml":
            text = renamed[n].decode()
            text = text.replace("../comments1.xml", "../comments7.xml").replace("/xl/comments1.xml", "/xl/comments7.xml")
            text = text.replace("../charts/chart1.xml", "../comments1.xml").replace("/xl/charts/chart1.xml", "/xl/comments1.xml")
            renamed[n] = text.encode()
    renamed["xl/_rels/comments1.xml.rels"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId2" Type="%s" Target="charts/colors1.xml"/>'
        '<Relationship Id="rId1" Type="%s" Target="charts/style1.xml"/></Relationships>' % (CHART_COLORS, CHART_STYLE)
    ).encode()
    renamed["xl/charts/style1.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<cs:chartStyle xmlns:cs="http://schemas.microsoft.com/office/drawing/2012/chartStyle" id="201"/>').encode()
    renamed["xl/charts/colors1.xml"] = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<cs:colorStyle xmlns:cs="http://schemas.microsoft.com/office/drawing/2012/chartStyle" meth="cycle" id="10"/>'
    ).encode()
    types = renamed["[Content_Types].xml"].decode().replace("</Types>", (
        '<Override PartName="/xl/charts/style1.xml" ContentType="application/vnd.ms-office.chartstyle+xml"/>'
        '<Override PartName="/xl/charts/colors1.xml" ContentType="application/vnd.ms-office.chartcolorstyle+xml"/>'
        "</Types>"))
    renamed["[Content_Types].xml"] = types.encode()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for n, b in renamed.items():
            z.writestr(n, b)
