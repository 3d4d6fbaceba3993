#!/usr/bin/python3
"""Describes the first sheet of a written piece, as a reader other than ours
sees it, one fact a line:

    sheet NAME            the sheet's name (workbook formats)
    cell A1 TEXT          a cell's value (numbers as Python prints them)
    formula D3 =B3*2      a cell's formula
    merge A1:D1           a merged area
    comment A2 TEXT       a cell's note (xlsx)
    freeze A2             the top-left cell of the unfrozen pane (xlsx)
    table NAME REF        a table (xlsx)
    autofilter REF        the sheet's autofilter (xlsx)
    images N, charts N    pictures and charts drawn on the sheet (xlsx)
    name NAME REF         a defined name, the sheet's own or the workbook's (xlsx)
    bold A1               a cell in a bold font
    height 1 30           a row's height in points
    sheets N              how many sheets the workbook has

xlsx/xlsm through openpyxl, xls through xlrd, ods through odfpy, csv and tsv
through the csv module. Usage: describe_piece.py FILE...
"""
import csv
import sys


def col_letters(c):  # 1 -> A
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def num(v):
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)


def xlsx(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    print("sheets", len(wb.worksheets))
    print("sheet", ws.title)
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            if isinstance(cell.value, str) and cell.value.startswith("="):
                print("formula", cell.coordinate, cell.value)
            else:
                print("cell", cell.coordinate, num(cell.value))
            if cell.font is not None and cell.font.b:
                print("bold", cell.coordinate)
    for row in ws.iter_rows():
        for cell in row:
            if cell.comment is not None:
                print("comment", cell.coordinate, cell.comment.text)
    for m in ws.merged_cells.ranges:
        print("merge", m.coord)
    for r, dim in ws.row_dimensions.items():
        if dim.height is not None:
            print("height", r, num(dim.height))
    if ws.freeze_panes:
        print("freeze", ws.freeze_panes)
    for name, table in ws.tables.items():
        print("table", name, table.ref if hasattr(table, "ref") else table)
    if ws.auto_filter.ref:
        print("autofilter", ws.auto_filter.ref)
    if ws._images:
        print("images", len(ws._images))
    if ws._charts:
        print("charts", len(ws._charts))
    for name, defined in getattr(ws, "defined_names", {}).items():
        print("name", name, defined.attr_text)
    names = wb.defined_names
    for name in (names.keys() if hasattr(names, "keys") else [d.name for d in names.definedName]):
        defined = names[name] if hasattr(names, "keys") else next(d for d in names.definedName if d.name == name)
        print("name", name, defined.attr_text)


def xls(path):
    import xlrd
    wb = xlrd.open_workbook(path, formatting_info=True)
    ws = wb.sheet_by_index(0)
    print("sheets", wb.nsheets)
    print("sheet", ws.name)
    for r in range(ws.nrows):
        for c in range(ws.ncols):
            cell = ws.cell(r, c)
            ref = col_letters(c + 1) + str(r + 1)
            if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                print("cell", ref, num(cell.value))
            xf = wb.xf_list[cell.xf_index]
            if wb.font_list[xf.font_index].bold and cell.ctype != xlrd.XL_CELL_EMPTY:
                print("bold", ref)
    for r1, r2, c1, c2 in ws.merged_cells:
        print("merge", col_letters(c1 + 1) + str(r1 + 1) + ":" + col_letters(c2) + str(r2))
    for r, info in ws.rowinfo_map.items():
        if info.has_default_height == 0:
            print("height", r + 1, num(info.height / 20))


def ods(path):
    from odf.opendocument import load
    from odf.table import Table, TableRow, TableCell, CoveredTableCell
    from odf import teletype
    doc = load(path)
    tables = doc.spreadsheet.getElementsByType(Table)
    print("sheets", len(tables))
    t = tables[0]
    print("sheet", t.getAttribute("name"))
    r = 0
    for row in t.getElementsByType(TableRow):
        reps = int(row.getAttribute("numberrowsrepeated") or 1)
        for _ in range(min(reps, 100)):
            r += 1
            c = 0
            for cell in row.childNodes:
                if cell.qname[1] not in ("table-cell", "covered-table-cell"):
                    continue
                creps = int(cell.getAttribute("numbercolumnsrepeated") or 1)
                for _ in range(min(creps, 100)):
                    c += 1
                    ref = col_letters(c) + str(r)
                    if cell.qname[1] != "table-cell":
                        continue
                    f = cell.getAttribute("formula")
                    if f:
                        print("formula", ref, f)
                    vt = cell.getAttribute("valuetype")
                    if vt in ("float", "percentage", "currency"):
                        print("cell", ref, num(float(cell.getAttribute("value"))))
                    elif vt:
                        print("cell", ref, teletype.extractText(cell))
                    cs = int(cell.getAttribute("numbercolumnsspanned") or 1)
                    rs = int(cell.getAttribute("numberrowsspanned") or 1)
                    if cs > 1 or rs > 1:
                        print("merge", ref + ":" + col_letters(c + cs - 1) + str(r + rs - 1))
            if reps > 100:
                r += reps - 100
                break


def delimited(path, delimiter):
    with open(path, newline="", encoding="utf-8-sig") as f:
        for r, row in enumerate(csv.reader(f, delimiter=delimiter), start=1):
            for c, value in enumerate(row, start=1):
                if value != "":
                    print("cell", col_letters(c) + str(r), value)


for path in sys.argv[1:]:
    ext = path.rsplit(".", 1)[-1].lower()
    if ext in ("xlsx", "xlsm"):
        xlsx(path)
    elif ext == "xls":
        xls(path)
    elif ext == "ods":
        ods(path)
    elif ext == "csv":
        delimited(path, ",")
    elif ext == "tsv":
        delimited(path, "\t")
    else:
        sys.exit("describe_piece.py: no reader for " + path)
