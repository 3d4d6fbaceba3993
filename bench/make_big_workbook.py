#!/usr/bin/python3
"""Writes the benchmark workbook with python3-openpyxl: ROWS rows x 20 columns
of numbers, strings and dates in ten cell styles.

    /usr/bin/python3 bench/make_big_workbook.py OUT.xlsx [ROWS]
"""
import datetime
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side


def main():
    out = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    thin = Side(style="thin")
    styles = [
        dict(number_format="0.00"),
        dict(number_format="#,##0", font=Font(bold=True)),
        dict(number_format="yyyy-mm-dd"),
        dict(font=Font(italic=True, color="FF1F4E79")),
        dict(fill=PatternFill("solid", fgColor="FFFFF2CC")),
        dict(border=Border(left=thin, right=thin, top=thin, bottom=thin)),
        dict(alignment=Alignment(horizontal="center")),
        dict(number_format="0.0%"),
        dict(font=Font(name="Arial", size=9)),
        dict(number_format="dd/mm/yyyy hh:mm", fill=PatternFill("solid", fgColor="FFDDEBF7")),
    ]
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
    base = datetime.datetime(2020, 1, 1)
    for r in range(rows):
        cells = []
        for c in range(20):
            kind = c % 5
            if kind == 0:
                v = r * 20 + c
            elif kind == 1:
                v = (r * 7919 + c) % 100000 / 7.0
            elif kind == 2:
                v = words[(r + c) % len(words)]
            elif kind == 3:
                v = "item %d-%d" % (r, c)
            else:
                v = base + datetime.timedelta(days=r % 3000, minutes=c)
            cell = WriteOnlyCell(ws, value=v)
            for k, s in styles[c % 10].items():
                setattr(cell, k, s)
            cells.append(cell)
        ws.append(cells)
    wb.save(out)


if __name__ == "__main__":
    main()
