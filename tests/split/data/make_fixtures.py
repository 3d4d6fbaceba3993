#!/usr/bin/python3
"""Writes the small workbooks the split tests read, with openpyxl, so that the
sources come from a writer other than our own. Run from this folder:
    /usr/bin/python3 make_fixtures.py
"""
from openpyxl import Workbook
from openpyxl.styles import Font, PatternFill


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


def regions():
    # Two heading rows (a merged, bold, tall title row and a row of column
    # names) over ten rows of data with a formula, a merge and a number format;
    # a second sheet whose heading is one row. Column C holds the region.
    wb = Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"] = "Sales by region"
    data["A1"].font = Font(bold=True)
    data["A1"].fill = PatternFill("solid", fgColor="FFFF00")
    data.merge_cells("A1:D1")
    data.row_dimensions[1].height = 30
    data["E1"] = "=LEN(A1)"
    for c, name in enumerate(["Name", "Amount", "Region", "Double"], start=1):
        data.cell(row=2, column=c, value=name).font = Font(italic=True)
    regions = ["East", "West", "East", None, "North/South", "West", "East", ".hidden", "East", "West"]
    for i in range(10):
        r = 3 + i
        data.cell(row=r, column=1, value=f"n{i + 1}")
        data.cell(row=r, column=2, value=(i + 1) * 10).number_format = "0.00"
        data.cell(row=r, column=3, value=regions[i])
        data.cell(row=r, column=4, value=f"=B{r}*2")
    data.merge_cells("E5:F5")
    data["E5"] = "merged"
    data.column_dimensions["A"].width = 20
    other = wb.create_sheet("Other")
    other.append(["Name", "Amount", "Region"])
    other.append(["o1", 1, "East"])
    other.append(["o2", 2, "South"])
    wb.save("regions.xlsx")


if __name__ == "__main__":
    three_sheets()
    a1_only()
    each_cell()
    regions()
