#!/usr/bin/python3
"""Makes tests/engine/fixtures/extras.xlsx with python3-openpyxl: a sheet whose
look does not live in its cells alone (a filled column and a filled row,
conditional formats, data validations, hyperlinks, page setup, a note).

    /usr/bin/python3 tools/make_extras_fixture.py
"""
import os

import openpyxl
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule, FormulaRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.hyperlink import Hyperlink

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "engine", "fixtures")

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
# A1:D9: a header and eight rows of numbers; row r holds r-1, 3(r-1), 1.5(r-1), text.
ws.append(["n", "qty", "price", "name"])
for i in range(1, 9):
    ws.append([i, i * 3, i * 1.5, "item%d" % i])
# Column F and row 3 are filled where they have no cells (F holds none, D3 is empty).
ws.column_dimensions["F"].fill = PatternFill("solid", fgColor="FFFFFF00")
ws.column_dimensions["F"].width = 14
ws.row_dimensions[3].fill = PatternFill("solid", fgColor="FF00FF00")
ws["D3"] = None
red = PatternFill("solid", bgColor="FFFF0000")
blue = PatternFill("solid", bgColor="FF0000FF")
# Values: B > 10 on two areas; a relative formula; one that looks past any band;
# a colour scale.
ws.conditional_formatting.add("B2:B9 D2:D4", CellIsRule(operator="greaterThan", formula=["10"], fill=red))
ws.conditional_formatting.add("A2:C9", FormulaRule(formula=["$A2>B2"], fill=blue))
ws.conditional_formatting.add("C2:C9", FormulaRule(formula=["C2>AVERAGE($C$2:$C$9)"], fill=red))
ws.conditional_formatting.add("C2:C9", ColorScaleRule(start_type="min", start_color="FFFFFFFF",
                                                      end_type="max", end_color="FF00FF00"))
# Validations: a literal list, a list in G1:G3, a whole number between A's and 100.
dv = DataValidation(type="list", formula1='"a,b,c"', allow_blank=True)
dv.add("E2:E9")
ws.add_data_validation(dv)
dv = DataValidation(type="list", formula1="$G$1:$G$3")
dv.add("E10:E12")
ws.add_data_validation(dv)
dv = DataValidation(type="whole", operator="between", formula1="A2", formula2="100")
dv.add("B2:B9")
ws.add_data_validation(dv)
for r, v in enumerate(["x", "y", "z"], start=1):
    ws.cell(r, 7).value = v
# Links: outside the package, inside the sheet, to another sheet.
ws["E1"] = "site"
ws["E1"].hyperlink = "https://example.com/a?b=1&c=2"
ws["E1"].hyperlink.tooltip = "the site"
ws["E2"] = "down"
ws["E2"].hyperlink = Hyperlink(ref="E2", location="Data!A5", display="down")
ws["E3"] = "away"
ws["E3"].hyperlink = Hyperlink(ref="E3", location="Other!A1")
ws["E5"] = "mail"
ws["E5"].hyperlink = "mailto:someone@example.com"
ws["E4"] = "noted"
ws["E4"].comment = Comment("a note", "author")
# Printing.
ws.page_margins.left = 0.25
ws.page_margins.right = 0.3
ws.page_margins.top = 1.1
ws.page_setup.orientation = "landscape"
ws.page_setup.paperSize = ws.PAPERSIZE_A4
ws.print_options.gridLines = True
ws.oddHeader.center.text = "Report &D"
wb.create_sheet("Other")["A1"] = "other"
wb.save(os.path.join(OUT, "extras.xlsx"))
