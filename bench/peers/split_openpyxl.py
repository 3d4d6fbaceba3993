#!/usr/bin/python3
"""The same splits done with openpyxl, as a script author would write them:
read-only loading, write-only pieces, names NAME-0001.xlsx in OUTDIR.
    split_openpyxl.py rows N SOURCE OUTDIR     bands of N rows from row 1
    split_openpyxl.py cells SOURCE OUTDIR      one workbook per non-empty cell
"""
import os
import sys

from openpyxl import Workbook, load_workbook


def piece_path(source, outdir, counter):
    base, ext = os.path.splitext(os.path.basename(source))
    return os.path.join(outdir, f"{base}-{counter:04d}{ext}")


def split_rows(n, source, outdir):
    book = load_workbook(source, read_only=True)
    counter = 1
    for sheet in book.worksheets:
        band = []
        for row in sheet.iter_rows(values_only=True):
            band.append(row)
            if len(band) == n:
                counter = save_band(band, source, outdir, counter)
                band = []
        if band:
            counter = save_band(band, source, outdir, counter)
    book.close()


def save_band(band, source, outdir, counter):
    piece = Workbook(write_only=True)
    ws = piece.create_sheet()
    for row in band:
        ws.append(row)
    piece.save(piece_path(source, outdir, counter))
    return counter + 1


def split_cells(source, outdir):
    book = load_workbook(source, read_only=True)
    counter = 1
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            for value in row:
                if value is None or value == "":
                    continue
                piece = Workbook(write_only=True)
                ws = piece.create_sheet()
                ws.append([value])
                piece.save(piece_path(source, outdir, counter))
                counter += 1
    book.close()


def main():
    if sys.argv[1] == "rows":
        split_rows(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        split_cells(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
