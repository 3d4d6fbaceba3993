#!/usr/bin/python3
"""Makes the small workbooks the engine tests read, with python3-openpyxl as an
independent producer. A few packages get their XML edited afterwards (rich
text, strict namespaces, prefixes, shared formulas), the way other producers
write them. Run it from anywhere; it writes into tests/engine/fixtures/.

    /usr/bin/python3 tools/make_engine_fixtures.py
"""
import io
import os
import re
import zipfile
import datetime

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "engine", "fixtures")


def save(wb, name):
    path = os.path.join(OUT, name)
    wb.save(path)
    return path


def rewrite(path, edit, extra=None):
    """Rewrites the parts of a package through edit(name, text) -> text and
    adds the parts in extra {name: text}."""
    with zipfile.ZipFile(path) as z:
        parts = [(i, z.read(i.filename)) for i in z.infolist()]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            if info.filename.endswith(".xml") or info.filename.endswith(".rels"):
                data = edit(info.filename, data.decode("utf-8")).encode("utf-8")
            z.writestr(info.filename, data)
        for name, text in (extra or {}).items():
            z.writestr(name, edit(name, text).encode("utf-8"))
    with open(path, "wb") as f:
        f.write(buf.getvalue())


def styled():
    """Values of every kind, styles, merges, row heights, widths, hidden rows and columns."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["A1"] = "Title"
    ws["A1"].font = Font(bold=True, size=14, color="FFC00000")
    ws.merge_cells("A1:C1")
    ws["A2"] = 1.5
    ws["B2"] = 0.25
    ws["B2"].number_format = "0%"
    ws["C2"] = datetime.datetime(2021, 3, 4)
    ws["C2"].number_format = "yyyy-mm-dd"
    ws["D2"] = True
    ws["A3"] = "text"
    ws["A3"].fill = PatternFill("solid", fgColor="FFFFFF00")
    ws["B3"] = 0.5  # becomes 0.1 + 0.2 below: it must come back exactly
    ws["C3"] = -123456789.125
    ws["D3"] = "#DIV/0!"  # an error value
    ws["A4"] = "hidden row"
    ws["B5"] = "merge down"
    ws.merge_cells("B5:C7")
    ws["A6"] = "wrap"
    ws["A6"].alignment = Alignment(wrap_text=True, horizontal="center")
    ws["A6"].border = Border(left=Side(style="thin"), bottom=Side(style="double"))
    ws["E8"] = "last"
    ws["F10"].fill = PatternFill("solid", fgColor="FF00B0F0")  # styled, empty
    ws.row_dimensions[2].height = 30
    ws.row_dimensions[4].hidden = True
    ws.column_dimensions["B"].width = 20
    ws.column_dimensions["D"].hidden = True
    ws.column_dimensions["E"].width = 7.5
    path = save(wb, "styled.xlsx")
    rewrite(path, lambda name, text: text.replace('<c r="B3" t="n"><v>0.5</v></c>',
                                                  '<c r="B3" t="n"><v>0.30000000000000004</v></c>'))


def blank_and_b3():
    wb = openpyxl.Workbook()
    wb.active.title = "Blank"
    ws = wb.create_sheet("FromB3")
    ws["B3"] = "x"
    ws["D3"] = 4
    wb.create_chartsheet("Chart")
    ws = wb.create_sheet("Last")
    ws["A1"] = "only"
    save(wb, "sheets.xlsx")


def date1904():
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.date(2021, 1, 1)
    ws["A1"].number_format = "yyyy-mm-dd"
    save(wb, "date1904.xlsx")


def formulas():
    """Shared and array formulas with cached values, written as Excel does."""
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 5):
        ws.cell(r, 1, r)
        ws.cell(r, 2, 0)
    path = save(wb, "formulas.xlsx")

    def edit(name, text):
        if name != "xl/worksheets/sheet1.xml":
            return text
        text = text.replace('<c r="B1" t="n"><v>0</v></c>',
                            '<c r="B1"><f t="shared" ref="B1:B4" si="0">A1*2</f><v>2</v></c>')
        for r in range(2, 5):
            text = text.replace('<c r="B%d" t="n"><v>0</v></c>' % r,
                                '<c r="B%d"><f t="shared" si="0"/><v>%d</v></c>' % (r, 2 * r))
        text = text.replace("</row></sheetData>",
                            '<c r="C4"><f t="array" ref="C4">SUM(A1:A4)</f><v>10</v></c>'
                            '<c r="D4" t="str"><f>"a"&amp;"b"</f><v>ab</v></c></row></sheetData>')
        return text

    rewrite(path, edit)


def rich_strict_prefixed():
    """Rich text runs; the same workbook in strict namespaces with prefixes and
    without r attributes."""
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "RICH"
    ws["A2"] = "plain"
    ws["B2"] = 7
    path = save(wb, "rich.xlsx")
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    sst = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="%s" count="2" uniqueCount="2">'
           '<si><r><rPr><b/><color rgb="FFFF0000"/></rPr><t>Bold</t></r>'
           '<r><t xml:space="preserve"> red</t></r></si><si><t>plain</t></si></sst>' % ns)

    def edit(name, text):
        if name == "xl/worksheets/sheet1.xml":
            text = text.replace('t="inlineStr"><is><t>RICH</t></is>', 't="s"><v>0</v>')
            text = text.replace('t="inlineStr"><is><t>plain</t></is>', 't="s"><v>1</v>')
        elif name == "[Content_Types].xml":
            text = text.replace("</Types>", '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                                'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
        elif name == "xl/_rels/workbook.xml.rels":
            text = text.replace("</Relationships>", '<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/'
                                'officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                                "</Relationships>")
        return text

    rewrite(path, edit, {"xl/sharedStrings.xml": sst})

    strict = os.path.join(OUT, "strict_prefixed.xlsx")
    with open(path, "rb") as f:
        data = f.read()
    with open(strict, "wb") as f:
        f.write(data)

    def to_strict(name, text):
        text = text.replace("http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                            "http://purl.oclc.org/ooxml/spreadsheetml/main")
        text = text.replace("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                            "http://purl.oclc.org/ooxml/officeDocument/relationships")
        if name == "xl/worksheets/sheet1.xml":
            # Prefixed elements, no r attributes, no dimension.
            text = re.sub(r"<dimension[^>]*/>", "", text)
            text = re.sub(r' r="[A-Z]+[0-9]+"', "", text)
            text = re.sub(r' r="[0-9]+"', "", text)
            text = text.replace('xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main"',
                                'xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main"')
            text = re.sub(r"<(/?)(?!\?)([a-zA-Z]+)", r"<\1x:\2", text)
        return text

    rewrite(strict, to_strict)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    styled()
    blank_and_b3()
    date1904()
    formulas()
    rich_strict_prefixed()
