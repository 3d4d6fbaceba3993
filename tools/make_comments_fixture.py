#!/usr/bin/python3
"""Makes tests/engine/fixtures/comments.xlsx with python3-openpyxl: two sheets
with notes (comments) by several authors, spread over rows and columns, and a
hyperlink beside them so that the sheet's relationships hold both.

    /usr/bin/python3 tools/make_comments_fixture.py
"""
import os

import openpyxl
from openpyxl.comments import Comment

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "engine", "fixtures")

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Notes"
# A1:E8 hold "r<row>c<col>"; notes on B2, D2, A4, E5, C7 and on the empty G9.
for r in range(1, 9):
    for c in range(1, 6):
        ws.cell(r, c).value = "r%dc%d" % (r, c)
notes = [
    ("B2", "first note", "Ann"),
    ("D2", "two\nlines & <marks>", "Bob"),
    ("A4", "left edge", "Ann"),
    ("E5", "by Cid", "Cid"),
    ("C7", "  spaced  ", "Bob"),
    ("G9", "on an empty cell", "Ann"),
]
for ref, text, author in notes:
    ws[ref].comment = Comment(text, author)
ws["F1"] = "site"
ws["F1"].hyperlink = "https://example.com/"
other = wb.create_sheet("More")
other["A1"] = "x"
other["A1"].comment = Comment("on the second sheet", "Dee")
wb.save(os.path.join(OUT, "comments.xlsx"))
