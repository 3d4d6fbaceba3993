#!/usr/bin/python3
"""Writes the benchmark workbooks with openpyxl (write-only mode):
    a.xlsx  100,000 rows x 20 columns
    b.xlsx   20,000 rows x  5 columns
    c.xlsx    2,000 rows x 20 columns
Each row mixes whole numbers, decimals and short texts. Usage:
    gen_workbooks.py OUTDIR [SCALE]
SCALE (default 1) divides the row counts, for a quick trial run.
"""
import os
import random
import sys

from openpyxl import Workbook

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]


def write(path, rows, columns, seed):
    rng = random.Random(seed)
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append([f"Col{c + 1}" for c in range(columns)])
    for r in range(1, rows):
        row = []
        for c in range(columns):
            kind = c % 4
            if kind == 0:
                row.append(r)
            elif kind == 1:
                row.append(round(rng.uniform(0, 10000), 2))
            elif kind == 2:
                row.append(rng.choice(WORDS))
            else:
                row.append(rng.randint(-500, 500))
        ws.append(row)
    wb.save(path)


def main():
    out = sys.argv[1]
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    os.makedirs(out, exist_ok=True)
    for name, rows, columns in (("a", 100_000, 20), ("b", 20_000, 5), ("c", 2_000, 20)):
        path = os.path.join(out, f"{name}.xlsx")
        if not os.path.exists(path):
            write(path, rows // scale, columns, seed=ord(name))


if __name__ == "__main__":
    main()
