#!/usr/bin/python3
"""Writes the workbook the whole-sheet copy tests start from (python3-xlsxwriter).

Usage: make_sheet_copy_book.py OUT.xlsx

Sheets: "Intro", "Data" (what gets copied), "Other" and the hidden "Secret".
Data's formulas carry cached values, as a spreadsheet saves them, so a
formula that reads another sheet can give way to what it showed.
"""
import sys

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

wb.close()
