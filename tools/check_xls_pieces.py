#!/usr/bin/python3
"""Splits .xls workbooks with cleavora-split and checks every piece against
the part of its source it came from, with python3-xlrd (formatting_info=True)
as the independent reader: values, number format strings, fonts (name, size,
weight, italic, colour), fills (pattern and colours), borders, merged areas,
column widths, row heights, hidden rows and columns. Pieces of --cells are
checked for count only here (their text is the source's displayed text).

    /usr/bin/python3 tools/check_xls_pieces.py build/bin/cleavora-split FILE.xls ...
    /usr/bin/python3 tools/check_xls_pieces.py --libreoffice build/bin/cleavora-split FILE.xls ...

With --libreoffice, the pieces of --rows 5 are also exported by LibreOffice
headless as CSV "as shown" (displayed text) and compared with the same rows
of the source's export; the pieces of --cells with the source's cells.

Run by hand, never in CI. Prints one line per file and mode, then a summary.
"""
import csv
import glob
import shutil
import os
import subprocess
import sys
import tempfile

import xlrd

MODES = [("rows", ["--rows", "5"]), ("columns", ["--columns", "3"]), ("blocks", ["--blocks", "2,2"]),
         ("cells", ["--cells"])]


def rgb(book, index):
    c = book.colour_map.get(index)
    return c if c else None


def look(book, xf_index):
    x = book.xf_list[xf_index]
    f = book.font_list[x.font_index]
    b = x.border
    return (
        book.format_map[x.format_key].format_str,
        f.name, f.height, f.weight >= 700, bool(f.italic), rgb(book, f.colour_index),
        x.background.fill_pattern,
        rgb(book, x.background.pattern_colour_index) if x.background.fill_pattern else None,
        (b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style),
        tuple(rgb(book, c) if s else None for s, c in (
            (b.left_line_style, b.left_colour_index), (b.right_line_style, b.right_colour_index),
            (b.top_line_style, b.top_colour_index), (b.bottom_line_style, b.bottom_colour_index))),
    )


def empty_look(book, sheet, r, c):
    """The format a cell without a record shows: its row's when the row is
    formatted, else its column's, else the default cell format (XF 15)."""
    ri = sheet.rowinfo_map.get(r)
    # xlrd's has_default_xf_index is the flag of a formatted row.
    if ri is not None and ri.has_default_xf_index and ri.xf_index >= 0:
        return look(book, ri.xf_index)
    ci = sheet.colinfo_map.get(c)
    if ci is not None and ci.xf_index >= 0:
        return look(book, ci.xf_index)
    return look(book, 15) if len(book.xf_list) > 15 else None


def cell_at(book, sheet, r, c):
    if r < sheet.nrows and c < sheet.ncols:
        cell = sheet.cell(r, c)
        value = cell.value
        kind = cell.ctype
        if kind in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
            value, kind = "", xlrd.XL_CELL_EMPTY
        if sheet._cell_xf_indexes[r][c] < 0:
            return kind, value, empty_look(book, sheet, r, c)
        return kind, value, look(book, cell.xf_index)
    return xlrd.XL_CELL_EMPTY, "", empty_look(book, sheet, r, c)


def same_look(a, b, default):
    return (a or default) == (b or default)


def pieces_of(sheet, sheet_rows, sheet_cols, mode):
    """The source rectangles (r0, c0, r1, c1), 0-based inclusive, of one worksheet's pieces."""
    out = []
    if sheet_rows == 0 and sheet_cols == 0:
        return out
    if sheet_rows == 1 and sheet_cols == 1 and sheet.cell_value(0, 0) == "":
        return out  # a lone empty cell makes no piece
    last_r, last_c = max(sheet_rows, 1), max(sheet_cols, 1)
    if mode == "rows":
        for r in range(0, last_r, 5):
            out.append((r, 0, r + 4, 255))
    elif mode == "columns":
        for c in range(0, last_c, 3):
            out.append((0, c, 65535, c + 2))
    elif mode == "blocks":
        if last_r > 1 or last_c > 1:
            for c in range(0, last_c, 2):
                for r in range(0, last_r, 2):
                    out.append((r, c, r + 1, c + 1))
        else:
            out.append((0, 0, 65535, 1))
    return out


def check_piece(src, ss, piece_path, rect, problems):
    pb = xlrd.open_workbook(piece_path, formatting_info=True)
    ps = pb.sheet_by_index(0)
    r0, c0, r1, c1 = rect
    default_src = look(src, 15) if len(src.xf_list) > 15 else None
    default_piece = look(pb, 15) if len(pb.xf_list) > 15 else None
    rows = range(0, min(r1, max(ss.nrows - 1, 0)) - r0 + 1)
    cols = range(0, min(c1, max(ss.ncols - 1, 0)) - c0 + 1)
    for i in rows:
        for j in cols:
            sk, sv, sl = cell_at(src, ss, r0 + i, c0 + j)
            pk, pv, pl = cell_at(pb, ps, i, j)
            if (sk, sv) != (pk, pv):
                problems.append("%s %s: value %r, source %r" % (piece_path, xlrd.formula.cellname(i, j), pv, sv))
            elif sl != pl:
                problems.append("%s %s: format %r, source %r" % (piece_path, xlrd.formula.cellname(i, j), pl, sl))
    want = sorted((max(a, r0) - r0, min(b, r1 + 1) - r0, max(c, c0) - c0, min(d, c1 + 1) - c0)
                  for a, b, c, d in ss.merged_cells
                  if a <= r1 and b > r0 and c <= c1 and d > c0
                  and (min(b, r1 + 1) - max(a, r0)) * (min(d, c1 + 1) - max(c, c0)) > 1)
    if sorted(ps.merged_cells) != want:
        problems.append("%s: merged %r, source %r" % (piece_path, sorted(ps.merged_cells), want))
    for j in cols:
        s = ss.colinfo_map.get(c0 + j)
        p = ps.colinfo_map.get(j)
        sw = (s.width, bool(s.hidden)) if s else (None, False)
        pw = (p.width, bool(p.hidden)) if p else (None, False)
        if sw != pw and not (s is None and p is not None and not p.hidden and p.width == ss.defcolwidth):
            if s is None and p is None:
                continue
            problems.append("%s column %d: width/hidden %r, source %r" % (piece_path, j, pw, sw))
    for i in rows:
        s = ss.rowinfo_map.get(r0 + i)
        p = ps.rowinfo_map.get(i)
        sh = (s.height if s and not s.has_default_height else None, bool(s and s.hidden))
        ph = (p.height if p and not p.has_default_height else None, bool(p and p.hidden))
        if sh != ph:
            problems.append("%s row %d: height/hidden %r, source %r" % (piece_path, i, ph, sh))


LO_CELLS = 300  # --cells pieces compared per file
LO_FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"


def lo_csv(paths, work):
    """LibreOffice's displayed text of every sheet of each file: {path: [rows of the first sheet, ...]}."""
    out = os.path.join(work, "csv")
    os.makedirs(out, exist_ok=True)
    for i in range(0, len(paths), 200):
        subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                        "--convert-to", LO_FILTER, "--outdir", out] + paths[i:i + 200],
                       capture_output=True, check=False)
    result = {}
    for p in paths:
        base = os.path.splitext(os.path.basename(p))[0]
        sheets = []
        files = sorted(glob.glob(os.path.join(out, glob.escape(base) + "-*.csv")))
        try:  # in tab order, as the split numbers its pieces
            names = [s.name for s in xlrd.open_workbook(p, on_demand=True).sheets()]
            ordered = [os.path.join(out, "%s-%s.csv" % (base, n)) for n in names]
            if all(os.path.exists(f) for f in ordered):
                files = ordered
        except Exception:  # noqa: BLE001 - the sorted names then
            pass
        for f in files:
            with open(f, newline="", encoding="utf-8", errors="replace") as h:
                sheets.append(list(csv.reader(h)))
        if not sheets and os.path.exists(os.path.join(out, base + ".csv")):
            with open(os.path.join(out, base + ".csv"), newline="", encoding="utf-8", errors="replace") as h:
                sheets.append(list(csv.reader(h)))
        result[p] = sheets
    return result


def trim(rows):
    rows = [list(r) for r in rows]
    for r in rows:
        while r and r[-1] == "":
            r.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def check_lo(split, path, totals):
    """--rows 5 pieces against the source's rows, --cells pieces against its cells, as LibreOffice shows them."""
    name = os.path.basename(path)
    with tempfile.TemporaryDirectory() as work:
        src_copy = os.path.join(work, "source.xls")
        shutil.copy(path, src_copy)
        source = lo_csv([src_copy], work)[src_copy]
        problems = []
        for mode, args in (("rows", ["--rows", "5"]), ("cells", ["--cells"])):
            out = os.path.join(work, mode)
            os.makedirs(out)
            subprocess.run([split] + args + ["-o", out, path], capture_output=True)
            pieces = sorted(glob.glob(os.path.join(out, "*.xls")))
            if mode == "cells":
                pieces = pieces[:LO_CELLS]  # LibreOffice takes a while per file
            shown = lo_csv(pieces, os.path.join(work, mode + "-lo"))
            totals["lo_pieces"] += len(pieces)
            if mode == "rows":
                # As many bands as the split makes (its used range counts
                # formatted empty cells, which the export leaves out).
                counts = [s.nrows for s in xlrd.open_workbook(path, formatting_info=True).sheets()]
                expected = []
                for sheet, nrows in zip(source, counts):
                    rows = trim(sheet)
                    if nrows == 1 and not rows:
                        continue  # a lone empty cell makes no piece
                    for start in range(0, nrows, 5):
                        expected.append(trim(rows[start:start + 5]))
                got = [trim(shown[p][0]) if shown[p] else None for p in pieces]
                if len(got) != len(expected):
                    problems.append("rows: %d pieces, LibreOffice shows %d bands" % (len(got), len(expected)))
                for p, g, e in zip(pieces, got, expected):
                    if g != e:
                        problems.append("%s: %r, source %r" % (os.path.basename(p), g, e))
            else:
                texts = [c for sheet in source for r in trim(sheet) for c in r if c != ""]
                got = [(trim(shown[p][0]) or [[""]])[0][0] if shown[p] else None for p in pieces]
                texts = texts[:LO_CELLS]
                if got != texts:
                    bad = [(g, t) for g, t in zip(got, texts) if g != t][:3]
                    problems.append("cells: %d pieces, %d source texts, first differences %r" % (len(got), len(texts), bad))
        totals["lo_problems"] += len(problems)
        print("%s LibreOffice: %d problems" % (name, len(problems)))
        for p in problems[:5]:
            print("    " + p[:300])


def main():
    use_lo = sys.argv[1] == "--libreoffice"
    if use_lo:
        del sys.argv[1]
    split = sys.argv[1]
    files = sys.argv[2:]
    totals = {"files": 0, "pieces": 0, "checked": 0, "problems": 0, "failed": 0, "lo_pieces": 0, "lo_problems": 0}
    for path in files:
        name = os.path.basename(path)
        try:
            src = xlrd.open_workbook(path, formatting_info=True)
        except Exception as e:  # noqa: BLE001 - any reader failure is reported, not raised
            print("%s: xlrd cannot read it (%s)" % (name, e))
            continue
        totals["files"] += 1
        for mode, args in MODES:
            with tempfile.TemporaryDirectory() as out:
                run = subprocess.run([split] + args + ["-o", out, path], capture_output=True, text=True)
                made = sorted(os.listdir(out))
                totals["pieces"] += len(made)
                if run.returncode != 0:
                    totals["failed"] += 1
                    print("%s %s: exit %d %s" % (name, mode, run.returncode, run.stdout.strip()[:200]))
                    continue
                if mode == "cells":
                    print("%s %s: %d pieces" % (name, mode, len(made)))
                    continue
                expected = []
                for ss in src.sheets():
                    expected += [(ss, rect) for rect in pieces_of(ss, ss.nrows, ss.ncols, mode)]
                problems = []
                if len(expected) != len(made):
                    problems.append("%d pieces, expected %d" % (len(made), len(expected)))
                else:
                    for piece, (ss, rect) in zip(made, expected):
                        check_piece(src, ss, os.path.join(out, piece), rect, problems)
                        totals["checked"] += 1
                totals["problems"] += len(problems)
                print("%s %s: %d pieces, %d problems" % (name, mode, len(made), len(problems)))
                for p in problems[:5]:
                    print("    " + p.replace(out + "/", ""))
        if use_lo:
            check_lo(split, path, totals)
    print("summary:", totals)


if __name__ == "__main__":
    main()
