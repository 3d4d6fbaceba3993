#!/usr/bin/python3
"""Makes tests/engine/fixtures/formats.xls with python3-xlwt: a BIFF8
workbook whose cells carry fonts, fills, borders, alignment and number
formats, with column widths, row heights, hidden rows and columns, merged
cells, dates, booleans, errors, formulas and a second, hidden sheet.

    /usr/bin/python3 tools/make_xls_fixture.py
"""
import datetime
import os

import xlwt

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "engine", "fixtures", "formats.xls")

wb = xlwt.Workbook(encoding="utf-8")
ws = wb.add_sheet("Formats")

bold_red = xlwt.easyxf("font: name Times New Roman, height 280, bold on, colour red")
italic = xlwt.easyxf("font: italic on, underline single; align: horiz center, vert top, wrap on")
filled = xlwt.easyxf("pattern: pattern solid, fore_colour light_yellow; "
                     "borders: left thin, right medium, top dashed, bottom double, bottom_colour blue")
money = xlwt.easyxf(num_format_str="#,##0.00 [$EUR]")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
percent = xlwt.easyxf(num_format_str="0.0%")

ws.write(0, 0, "Bold red", bold_red)
ws.write(0, 1, "Italic centred", italic)
ws.write(0, 2, 1234.5, money)
ws.write(1, 0, datetime.date(2021, 3, 4), date)
ws.write(1, 1, 0.125, percent)
ws.write(1, 2, "Filled", filled)
ws.write(2, 0, True)
ws.write(2, 1, xlwt.Formula("C1*2"))
ws.write(2, 2, xlwt.Formula("SUM(C1:C2)+A4"))
ws.write(3, 0, 7)
ws.write(3, 1, -3.75)
ws.write(3, 2, "ünïcödé ✓")
ws.write_merge(4, 5, 0, 1, "Merged", xlwt.easyxf("align: horiz center"))
ws.write(6, 0, 100000123)
ws.col(0).width = 256 * 20
ws.col(3).hidden = True
ws.row(1).height_mismatch = True
ws.row(1).height = 600
ws.row(7).hidden = True
ws.write(7, 0, "hidden row")

other = wb.add_sheet("Second")
other.write(0, 0, "on the second sheet")
other.visibility = 1

wb.save(OUT)

# formulas.xls: one formula per row in column C over the numbers in A1:B3,
# its text in column D as the formula should read back.
FORMULAS = [
    "A1+B1*2", "SUM(A1:B2)", "$A$1-A$2/$B3", "-A1^2", "(A1+B1)*2",
    'IF(A1>1,"big","small")', "ROUND(A1,1)", "AVERAGE(A1,B1,3.5)",
    'CONCATENATE("a","b")', 'A1&" x"', "A1<>B1", "A1<=B1", "NOT(FALSE)",
    "PI()", "VLOOKUP(A1,A1:B3,2,FALSE)", "MAX(A1:A3)", 'COUNTIF(A1:A3,">1")',
    'SUMIF(A1:A3,">1",B1:B3)', "INDEX(A1:B3,1,2)", 'LEN("abc")',
    'MID("abcdef",2,3)', "DATE(2020,1,2)", "ABS(-3)", "MOD(7,3)",
    "ISBLANK(A9)", "UPPER(\"q\")", "SUMPRODUCT(A1:A3,B1:B3)", "MEDIAN(A1:B3)",
    "COUNTA(A1:B3)", "ROUNDUP(A1,0)", "TRUNC(B2)", "STDEV(A1:A3)", "TODAY()",
    "IF(ISERROR(A1/0),0,1)", "LEFT(\"abc\",2)", "SUBSTITUTE(\"abc\",\"b\",\"x\")",
]
fb = xlwt.Workbook(encoding="utf-8")
fs = fb.add_sheet("F")
for r, (a, b) in enumerate([(1, 2), (3, 4), (5, 6)]):
    fs.write(r, 0, a)
    fs.write(r, 1, b)
for r, f in enumerate(FORMULAS):
    fs.write(r, 2, xlwt.Formula(f))
    fs.write(r, 3, f)
fb.save(os.path.join(os.path.dirname(OUT), "formulas.xls"))
