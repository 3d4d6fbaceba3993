#!/usr/bin/python3
"""The same split as `cleavora-split --by-value COLUMN`, as a user would write
it with pandas (reading and writing through openpyxl): one workbook per
distinct value of COLUMN on each worksheet, rows in source order, the heading
row on top.
    split_by_value_pandas.py SOURCE.xlsx COLUMN OUT_DIR
"""
import os
import sys

import pandas as pd

source, column, out = sys.argv[1], sys.argv[2], sys.argv[3]
base = os.path.splitext(os.path.basename(source))[0]
for name, frame in pd.read_excel(source, sheet_name=None, engine="openpyxl").items():
    for value, group in frame.groupby(column, sort=False, dropna=False):
        safe = str(value).replace("/", "_") if pd.notna(value) else "(blank)"
        group.to_excel(os.path.join(out, f"{base}-{safe}.xlsx"), index=False, engine="openpyxl")
