#!/usr/bin/python3
"""Writes the sources of the big-sheet benchmarks:
    tall.xlsx   1,048,576 rows x 10 columns (python3-xlsxwriter, constant_memory:
                numbers and short strings)
    tall.csv    the same cells as delimited text
    long.csv    5,000,000 rows x 6 columns, every 7th row with a quoted field
                holding a line break, a comma and a doubled quote
Usage:
    gen_big.py OUTDIR [SCALE]
SCALE (default 1) divides the row counts, for a quick trial run. Files
already there are kept.
"""
import os
import sys

import xlsxwriter

WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]


def cell(r, c):
    kind = c % 3
    if kind == 0:
        return r * 10 + c
    if kind == 1:
        return (r % 1000) / 8 + c
    return WORDS[(r + c) % len(WORDS)]


def tall_xlsx(path, rows):
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(rows):
        for c in range(10):
            v = cell(r, c)
            if isinstance(v, str):
                ws.write_string(r, c, v)
            else:
                ws.write_number(r, c, v)
    wb.close()


def tall_csv(path, rows):
    with open(path, "w", newline="") as f:
        for r in range(rows):
            f.write(",".join(str(cell(r, c)) for c in range(10)) + "\r\n")


def long_csv(path, rows):
    with open(path, "w", newline="") as f:
        f.write("id,name,amount,note,code,when\r\n")
        for r in range(1, rows):
            note = f'"line one of {r}\nline two, ""quoted"""' if r % 7 == 0 else f"note {r}"
            f.write(f"{r},{WORDS[r % 8]},{(r % 977) / 4},{note},C{r % 50},2024-01-{r % 28 + 1:02d}\r\n")


def main():
    out = sys.argv[1]
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    os.makedirs(out, exist_ok=True)
    for name, make, rows in (("tall.xlsx", tall_xlsx, 1_048_576), ("tall.csv", tall_csv, 1_048_576),
                             ("long.csv", long_csv, 5_000_000)):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            make(path, rows // scale)


if __name__ == "__main__":
    main()
