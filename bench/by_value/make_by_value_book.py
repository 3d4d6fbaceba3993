#!/usr/bin/python3
"""Writes the --by-value benchmark workbook: one heading row over ROWS rows of
six columns; column C ("Region") holds one of VALUES distinct values, in an
order that mixes them (seeded, so every run reads the same file).
    make_by_value_book.py OUT.xlsx [ROWS] [VALUES]
"""
import random
import sys

import xlsxwriter

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
values = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000
rng = random.Random(14)
book = xlsxwriter.Workbook(out, {"constant_memory": True})
sheet = book.add_worksheet("Data")
bold = book.add_format({"bold": True})
money = book.add_format({"num_format": "0.00"})
sheet.write_row(0, 0, ["Id", "Name", "Region", "Amount", "Units", "Note"], bold)
for r in range(1, rows + 1):
    sheet.write_number(r, 0, r)
    sheet.write_string(r, 1, f"item {r}")
    sheet.write_string(r, 2, f"R{rng.randrange(values):04d}")
    sheet.write_number(r, 3, rng.randrange(100_000) / 100, money)
    sheet.write_number(r, 4, rng.randrange(1, 50))
    sheet.write_string(r, 5, "ok" if r % 3 else "check")
book.close()
