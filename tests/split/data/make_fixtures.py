#!/usr/bin/python3
"""Writes the small workbooks the split tests read, with openpyxl, so that the
sources come from a writer other than our own. Run from this folder:
    /usr/bin/python3 make_fixtures.py
"""
from openpyxl import Workbook
from openpyxl.styles import Font


def three_sheets():
    # With 2 rows per band: 4 bands, none, 2 bands.
    wb = Workbook()
    first = wb.active
    first.title = "First"
    for r in range(1, 9):
        first.cell(row=r, column=1, value=f"s1r{r}")
        first.cell(row=r, column=3, value=r)
    wb.create_sheet("Empty")
    third = wb.create_sheet("Third")
    for r in range(1, 5):
        third.cell(row=r, column=1, value=f"s3r{r}")
    wb.save("three_sheets.xlsx")


def a1_only():
    # Only the first sheet's A1 shows anything.
    wb = Workbook()
    value = wb.active
    value.title = "Value"
    value["A1"] = "only"
    formatted = wb.create_sheet("Formatted")
    formatted["A1"].font = Font(bold=True)
    formatted["A1"].number_format = "0.00"
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = 5
    hidden["A1"].number_format = ";;;"
    wb.save("a1_only.xlsx")


def each_cell():
    wb = Workbook()
    grid = wb.active
    grid.title = "Grid"
    grid["A1"] = "a"
    grid["B1"] = "b"
    grid["A2"] = "c"
    percent = wb.create_sheet("Percent")
    percent["C3"] = 0.5
    percent["C3"].number_format = "0%"
    wb.save("each_cell.xlsx")


if __name__ == "__main__":
    three_sheets()
    a1_only()
    each_cell()
